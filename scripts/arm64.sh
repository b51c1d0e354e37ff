#!/usr/bin/env bash
# ARM64: cross-compiles the C++ tests with Debian's g++-aarch64-linux-gnu,
# runs them under qemu-aarch64, and compares every kernel's output bits on
# every ARM64 path (NEON, portable) with those of every x86-64 path this
# machine runs. Needs the native C++ build in build/cpp-tests (the test
# command makes it first); run alone, it makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { printf '\n== %s\n' "$*"; }

packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev)
missing=()
for pkg in "${packages[@]}"; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
if ((${#missing[@]})); then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
[ -x .venv/bin/python ] && . .venv/bin/activate

if [ ! -x build/cpp-tests/tests/cpp/kernel_digest ]; then
    cmake -S . -B build/cpp-tests -G Ninja -DVELORIN_BUILD_MODULE=OFF -DVELORIN_BUILD_TESTS=ON >/dev/null
    cmake --build build/cpp-tests --parallel --target kernel_digest
fi

stage "tests: C++ cross-compiled for ARM64 (NEON and portable paths), run under qemu-aarch64"
cmake -S . -B build/cpp-tests-arm64 -G Ninja -DVELORIN_BUILD_MODULE=OFF -DVELORIN_BUILD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build build/cpp-tests-arm64 --parallel
# The brute-force comparison of the designed joins computes its reference in
# long double, which ARM64 holds in 128 bits in software: five minutes under
# qemu. The joins' bits are compared with x86-64's below instead.
ctest --test-dir build/cpp-tests-arm64 --output-on-failure --parallel 2 -E "Joins.AgreeWithBruteForce"

stage "tests: the same bits on ARM64 as on x86-64, kernel by kernel"
build/cpp-tests/tests/cpp/kernel_digest > build/digest-x86_64.txt
qemu-aarch64 -L /usr/aarch64-linux-gnu build/cpp-tests-arm64/tests/cpp/kernel_digest > build/digest-arm64.txt
python3 - build/digest-x86_64.txt build/digest-arm64.txt <<'PY'
import collections, sys
digests = collections.defaultdict(set)
paths = collections.defaultdict(set)
for machine in sys.argv[1:]:
    for line in open(machine):
        what, digest, path = line.rsplit(" ", 2)
        digests[what].add(digest)
        paths[what].add(f"{machine.split('digest-')[1][:-4]}/{path.strip()}")
differ = [what for what, found in digests.items() if len(found) != 1]
for what in differ:
    print(f"differs: {what}: {sorted(digests[what])}")
every = sorted(set.union(*paths.values()))
print(f"{len(digests)} kernel digests on {len(every)} paths ({', '.join(every)}): "
      f"{len(digests) - len(differ)} passed, {len(differ)} failed")
sys.exit(1 if differ else 0)
PY
