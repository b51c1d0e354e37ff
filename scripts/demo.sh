#!/usr/bin/env bash
# Sets everything up, then runs the command line on the built-in example
# series and draws its matrix profile into demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. .venv/bin/activate
printf '\n== demo: velorin --plot demo.png on the built-in example series\n'
velorin --plot demo.png "$@"
cat <<'EOF'

Next: the command and the package live in .venv. Activate it with
    . .venv/bin/activate
then run `velorin --help`, `velorin your.csv -m 100 --plot out.png`, or use
`import velorin` in Python (docs/tutorial.md walks through a real series).
EOF
