#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite: the C++ tests (plain and
# under AddressSanitizer/UBSan) and the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. .venv/bin/activate

run_cpp_tests() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DVELORIN_BUILD_MODULE=OFF -DVELORIN_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" --parallel
    ctest --test-dir "$dir" --output-on-failure --parallel 2
}
run_cpp_tests build/cpp-tests
run_cpp_tests build/cpp-tests-sanitized -DVELORIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1

python -m pytest -q "$@"
