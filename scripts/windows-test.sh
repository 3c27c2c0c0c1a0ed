#!/usr/bin/env bash
# The Windows tests under Wine, on what scripts/windows.sh built in
# build/windows: the test programs (CTest), then the real start-up code's
# data-folder rule and the program itself against a loopback OpenSSH server
# (tests/windows/program_test.sh). Starts Xvfb when no display is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/windows"

# Wine in a prefix of its own (made on first use), quiet, without the Mono
# and Gecko installers it would offer, and without its debugger (a crashing
# test ends at once instead of waiting in it).
export WINEPREFIX="$out/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine turns Windows file names into Unix ones through the locale's
# character set: under the C locale (a bare machine's default) a Cyrillic
# name cannot be made at all.
export LANG=C.UTF-8
unset LC_ALL
wine=/usr/lib/wine/wine64

# The SSH tests' servers and files (tests/windows/sshd_fixture_wine.cpp);
# a server a crashed test left running is stopped here by its pid file.
export VARNOLT_WINE_TMP
VARNOLT_WINE_TMP=$(mktemp -d /tmp/varnolt-wine-ssh-XXXXXX)
stop_test_servers() {
  local f pid
  for f in "$VARNOLT_WINE_TMP"/*/sshd.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    grep -q "$VARNOLT_WINE_TMP" "/proc/$pid/cmdline" 2>/dev/null && kill "$pid" 2>/dev/null || true
  done
}
xvfb=
cleanup() {
  stop_test_servers
  rm -rf "$VARNOLT_WINE_TMP"
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:96
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start=$(date +%s)
  "$wine" wineboot --init >/dev/null 2>&1
  # Its wineserver must end first: a persistent one cannot start beside it.
  /usr/lib/wine/wineserver -w
  echo "windows-test: Wine prefix made in $(( $(date +%s) - start )) s"
fi
# One wineserver for every program below (each would otherwise start and
# stop its own). Wine's own services are started here, with no output:
# started by the first test they would inherit its output pipe and keep it
# open, so CTest would wait for that test until its time-out.
/usr/lib/wine/wineserver -p
"$wine" wineboot </dev/null >/dev/null 2>&1

(cd "$out" && ctest --output-on-failure -j2 --timeout 600)
WINE="$wine" bash "$top/tests/windows/program_test.sh" "$out"
