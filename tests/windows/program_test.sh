#!/usr/bin/env bash
# The Windows program under Wine, end to end (run by scripts/windows-test.sh
# with WINEPREFIX, DISPLAY and WINE set):
#  1. the data folder: next to the executable when that folder is writable
#     (also when its name is Cyrillic), else %APPDATA%\varnolt, and no
#     write-test file is left behind;
#  2. varnolt.exe with the "opengl" renderer opens its window, reaches an
#     OpenSSH server on 127.0.0.1 (started here the way the test fixture
#     does), accepts the host key, logs in with a key file and runs a
#     command in the shell. Screenshots are kept in build/windows/screens.
set -euo pipefail
out=${1:?usage: program_test.sh BUILD-DIR}
wine=${WINE:?}
work=$(mktemp -d /tmp/varnolt-wine-XXXXXX)
screens="$out/screens"
mkdir -p "$screens"
sshd_pid=
program_pid=
finish() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  chattr -i "$work/ro" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "program_test: FAILED: $*" >&2; exit 1; }
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# --- 1. the data folder ---
appdata=$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
for name in "app" "Программа"; do
  mkdir -p "$work/$name"
  cp "$out/tests/startup/print_data_dir.exe" "$work/$name/"
  got=$(env -u VARNOLT_DATA_DIR "$wine" "$work/$name/print_data_dir.exe" | tr -d '\r')
  [ "$got" = "$(winpath "$work/$name")" ] || fail "data folder '$got', expected the executable's folder $work/$name"
  ! ls -A "$work/$name" | grep -q '^\.varnolt-write-test-' || fail "a write-test file was left in $name"
done
# A folder the program cannot write to: Wine runs as root here, so the
# folder is made immutable (an attribute even root cannot write through).
mkdir -p "$work/ro"
cp "$out/tests/startup/print_data_dir.exe" "$work/ro/"
if chattr +i "$work/ro" 2>/dev/null; then
  got=$(env -u VARNOLT_DATA_DIR "$wine" "$work/ro/print_data_dir.exe" | tr -d '\r')
  chattr -i "$work/ro"
  [ "$got" = "$appdata\\varnolt" ] || fail "data folder '$got', expected $appdata\\varnolt"
  [ -d "$(WINEDEBUG=-all "$wine" winepath -u "$appdata\\varnolt" 2>/dev/null)" ] || fail "%APPDATA%\\varnolt was not made"
  ! ls -A "$work/ro" | grep -q '^\.varnolt-write-test-' || fail "a write-test file was left in the read-only folder"
  echo "program_test: data folder: executable's folder, Cyrillic folder, %APPDATA%\\varnolt: ok"
else
  echo "program_test: data folder: executable's folder and Cyrillic folder ok; read-only case skipped (no chattr here)"
fi

# --- 2. the program against a loopback OpenSSH server ---
mkdir -p "$work/sshd" "$work/client" "$work/app"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/sshd/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C 'varnolt wine test' -f "$work/client/id_ed25519"
cp "$work/client/id_ed25519.pub" "$work/sshd/authorized_keys"
chmod 600 "$work/sshd/authorized_keys"
mkdir -p /run/sshd
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd/config" <<EOF
Port $port
HostKey $work/sshd/host_ed25519
ListenAddress 127.0.0.1
PidFile none
StrictModes no
UsePAM no
PermitRootLogin yes
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile $work/sshd/authorized_keys
LogLevel VERBOSE
EOF
/usr/sbin/sshd -D -e -f "$work/sshd/config" 2>"$work/sshd/log" &
sshd_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# The program's data folder is its own (writable) folder.
cp "$out/src/app/varnolt.exe" "$work/app/"
cat >"$work/app/settings.toml" <<EOF
renderer = "opengl"
use_agent = false
scan_ssh_dir = false
EOF
key=$(winpath "$work/client/id_ed25519")
cat >"$work/app/connections.toml" <<EOF
name = "Подключения"
folders = []

[[connections]]
name = "loopback"
host = "127.0.0.1"
port = $port
user = "$(id -un)"
key_path = '$key'
password_enc = ""
jump = ""
EOF

(cd "$work/app" && exec env -u VARNOLT_DATA_DIR "$wine" ./varnolt.exe >"$work/program.log" 2>&1) &
program_pid=$!
window=
for _ in $(seq 300); do
  window=$(xdotool search --name '^varnolt$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$work/program.log")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
sleep 2
shot() { import -window root "$screens/$1.png"; }
shot 1-started

# Select the connection (the first row under the open root folder), then
# press the editor's "Подключиться". Each click is repeated until the server
# sees a connection (the readiness probe above made one): on a busy machine
# a click can land before the frame that shows its target.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
read -r x y < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
connections() { grep -c 'Connection from' "$work/sshd/log" || true; }
probes=$(connections)
for _ in 1 2 3 4 5; do
  xdotool mousemove $((x + 60)) $((y + 98)) click 1
  sleep 1
  xdotool mousemove $((x + 421)) $((y + 285)) click 1
  for _ in $(seq 50); do [ "$(connections)" -gt "$probes" ] && break 2; sleep 0.1; done
done
[ "$(connections)" -gt "$probes" ] || { shot 2-no-connection; fail "the connection was not opened"; }
sleep 3
shot 2-host-key
# The host-key question's "Принять и запомнить" button.
marker="$work/ran-$$"
for _ in 1 2 3; do
  xdotool mousemove $((x + 151)) $((y + 219)) click 1
  for _ in $(seq 40); do grep -q 'Accepted publickey' "$work/sshd/log" && break 2; sleep 0.2; done
done
grep -q 'Accepted publickey' "$work/sshd/log" || { shot 3-failed; fail "no key login reached the server: $(tail -n 5 "$work/sshd/log")"; }
sleep 2
xdotool type --delay 30 "echo varnolt-under-wine > $marker"
xdotool key Return
for _ in $(seq 100); do [ -f "$marker" ] && break; sleep 0.1; done
sleep 1
shot 3-shell
[ -f "$marker" ] || fail "the command did not run in the shell"
[ -f "$work/app/known_hosts" ] || fail "the accepted host key was not written next to the program"
echo "program_test: window (opengl), host key accepted, key login, command in the shell: ok (screens in $screens)"
