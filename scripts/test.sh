#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite: the C++ tests (plain and
# under AddressSanitizer/UBSan) and the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. .venv/bin/activate
stage() { printf '\n== %s\n' "$*"; }

run_cpp_tests() {
    local dir=$1; shift
    stage "tests: $1"; shift
    cmake -S . -B "$dir" -G Ninja -DVELORIN_BUILD_MODULE=OFF -DVELORIN_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" --parallel
    ctest --test-dir "$dir" --output-on-failure --parallel 2
}
run_cpp_tests build/cpp-tests "C++ (GoogleTest), every instruction-set path"
run_cpp_tests build/cpp-tests-sanitized "C++ again under AddressSanitizer and UBSan (a debug build)" \
    -DVELORIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1

stage "tests: Python (pytest)"
python -m pytest -q "$@"
