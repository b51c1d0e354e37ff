#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite: the C++ tests (GCC, the
# same under AddressSanitizer/UBSan, Clang, and cross-compiled for ARM64 under
# qemu with its bits compared to x86-64's), then builds the wheel, installs it
# into a fresh virtual environment without a compiler on the PATH and runs
# the Python tests against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
stage() { printf '\n== %s\n' "$*"; }

# qemu-user: the package on an emulated CPU without AVX, and the ARM64 tests;
# clang and the ARM64 cross compiler: the other toolchains.
debian_packages=(libgtest-dev qemu-user clang g++-aarch64-linux-gnu)
missing=()
for pkg in "${debian_packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
stage "tests: Debian packages (${debian_packages[*]})"
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
. .venv/bin/activate
python -m pip install -q -r requirements/test.txt

run_cpp_tests() {
    local dir=$1; shift
    stage "tests: $1"; shift
    cmake -S . -B "$dir" -G Ninja -DVELORIN_BUILD_MODULE=OFF -DVELORIN_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" --parallel
    ctest --test-dir "$dir" --output-on-failure --parallel 2
}
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
run_cpp_tests build/cpp-tests "C++ (GoogleTest, GCC), every instruction-set path"
run_cpp_tests build/cpp-tests-sanitized "C++ again under AddressSanitizer and UBSan (a debug build)" \
    -DVELORIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1
CXX=clang++ run_cpp_tests build/cpp-tests-clang "C++ again built with Clang"
bash scripts/arm64.sh

bash scripts/wheel.sh "$PWD/.venv/bin/python"
wheel=$(ls dist/velorin-*-cp"$(python -c 'import sys; print(f"{sys.version_info[0]}{sys.version_info[1]}")')"-*manylinux*.whl | tail -1)
stage "tests: the wheel ($(basename "$wheel")) in a fresh environment without a compiler on the PATH"
rm -rf build/wheel-test
python -m venv build/wheel-test/venv
build/wheel-test/venv/bin/python -m pip install -q "$wheel" -r requirements/run.txt -r requirements/test.txt
# Every program of /usr/bin but the compilers and linkers.
mkdir -p build/wheel-test/bin
for program in /usr/bin/* /bin/*; do
    case "$(basename "$program")" in
        cc|c++|cpp|gcc*|g++*|clang*|*-gcc*|*-g++*|ld|ld.*|*-ld|as|*-as|ccache) continue ;;
    esac
    ln -sf "$program" build/wheel-test/bin/
done
export PATH="$PWD/build/wheel-test/venv/bin:$PWD/build/wheel-test/bin"
unset CC CXX CMAKE_CXX_COMPILER_LAUNCHER VIRTUAL_ENV
for compiler in gcc g++ cc c++ clang clang++; do
    if command -v "$compiler" >/dev/null; then echo "a compiler is on the PATH: $compiler" >&2; exit 1; fi
done
(cd build/wheel-test && python -c "import velorin, numpy as np; P = velorin.matrix_profile(np.sin(np.arange(500) / 7), 20); print('smoke test:', velorin.__version__, velorin.isa(), 'kernels, profile of', len(P), 'windows')")

stage "tests: Python (pytest) against the wheel"
python -m pytest -q "$@"
