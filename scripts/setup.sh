#!/usr/bin/env bash
# Prepares this checkout for running velorin: a C++ compiler from Debian's
# packages, a virtual environment in .venv with the pinned packages velorin
# runs with, and velorin built and installed into it. What the tests need
# besides comes with scripts/test.sh. Safe to run again; it reuses what is
# already there.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { printf '\n== %s\n' "$*"; }

# ccache: the kernels compile once however many Pythons wheels are built for.
debian_packages=(g++ ccache)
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
python -m pip install -q -r requirements/build.txt -r requirements/run.txt
stage "setup: building and installing velorin (the C++ kernels take a few minutes on one core)"
# The build's own steps ([12/40] ...) as they come, so that a long compile
# shows it is moving; the whole log is kept, and its end shown on failure.
mkdir -p build
set +e
CMAKE_CXX_COMPILER_LAUNCHER=ccache python -m pip install -v --no-build-isolation . 2>&1 | tee build/install.log |
    { grep --line-buffered -E '^\s*(\*\*\*|\[[0-9]+/[0-9]+\])' | sed -u -E 's/^\s+//' || true; }
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    tail -n 40 build/install.log >&2
    echo "setup: the build failed (the whole log: build/install.log)" >&2
    exit "$status"
fi
echo "velorin $(python -c 'import velorin; print(velorin.__version__, "on", velorin.isa(), "kernels")') is ready in .venv"
