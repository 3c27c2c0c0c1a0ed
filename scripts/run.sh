#!/usr/bin/env bash
# Sets everything up, builds the optimised program and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" release
cmake --build "$top/build/release" --target varnolt
exec "$top/build/release/src/app/varnolt"
