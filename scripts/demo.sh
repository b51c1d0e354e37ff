#!/usr/bin/env bash
# Sets everything up, then runs the command line on the built-in example
# series and draws its matrix profile into demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. .venv/bin/activate
velorin --plot demo.png "$@"
