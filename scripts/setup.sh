#!/usr/bin/env bash
# Prepares this checkout: Debian packages, a virtual environment in .venv with
# the pinned Python packages, and velorin built and installed into it.
# Safe to run again; it reuses what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { printf '\n== %s\n' "$*"; }

# qemu-user: the tests run the package on an emulated CPU without AVX.
debian_packages=(g++ libgtest-dev qemu-user)
missing=()
for pkg in "${debian_packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
stage "setup: Debian packages (${debian_packages[*]})"
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

python="${PYTHON:-python3}"
stage "setup: virtual environment .venv and the pinned Python packages"
[ -x .venv/bin/python ] || "$python" -m venv .venv
. .venv/bin/activate
python -m pip install -q -r requirements/build.txt -r requirements/test.txt
stage "setup: building and installing velorin (the C++ kernels take a minute or two)"
python -m pip install -q --no-build-isolation .
echo "velorin $(python -c 'import velorin; print(velorin.__version__, "on", velorin.isa(), "kernels")') is ready in .venv"
