#!/usr/bin/env bash
# Sets everything up, builds the suite with AddressSanitizer and UBSan, starts
# what the tests need (an X server; the OpenSSH servers are started by the
# test fixtures themselves on 127.0.0.1) and runs the whole suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" test
"$top/scripts/test-env.sh"
cmake --build "$top/build/test"

# An X server for the window tests, unless one is already given.
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:97
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
cd "$top/build/test"
ctest --output-on-failure -j2 --timeout 600

# The Windows build, its tests under Wine and the program under Wine, after
# the Linux suite (VARNOLT_WINDOWS_LEG=0 leaves it out; a first run on a
# machine builds every dependency for Windows, which takes long).
if [ "${VARNOLT_WINDOWS_LEG:-1}" != 0 ]; then
  bash "$top/scripts/windows.sh" test
fi
