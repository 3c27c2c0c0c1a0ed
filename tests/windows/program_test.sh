#!/usr/bin/env bash
# The Windows program under Wine, end to end (run by scripts/windows-test.sh
# with WINEPREFIX, DISPLAY and WINE set). Every step is checked on the
# server (its log, a file a command wrote) or on the screen:
#  1. the data folder: next to the executable when that folder is writable
#     (also when its name is Cyrillic), else %APPDATA%\varnolt, and no
#     write-test file is left behind;
#  2. the default ("gpu") renderer: the window is drawn with the menu bar's
#     text; where Direct3D 12 cannot draw (Wine's vkd3d on a Vulkan device
#     without descriptor indexing), the window is OpenGL's and the status
#     line says why;
#  3. against OpenSSH servers on 127.0.0.1 (started here the way the test
#     fixture does), each in a data folder of its own: a key login with a
#     host key accepted, a command in the shell and a 1 MiB paste that
#     reaches the server whole; a key file under a Cyrillic path; a saved
#     password encrypted with DPAPI; a password typed into the prompt
#     window; keyboard-interactive; a jump host; the agent step through a
#     fake OpenSSH agent pipe and through a fake Pageant;
#  4. at 192 DPI (Wine's LogPixels) the menu bar's text is at least 1.8
#     times as tall as at 96 DPI.
# Screenshots are kept in build/windows/screens.
set -euo pipefail
out=${1:?usage: program_test.sh BUILD-DIR}
wine=${WINE:?}
work=$(mktemp -d /tmp/varnolt-wine-XXXXXX)
chmod 755 "$work"  # the password account reaches $work/shared
screens="$out/screens"
mkdir -p "$screens"
sshd_pids=()
program_pid=
downloads=
downloads_was=
helper_pids=()
finish() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  local p
  for p in "${sshd_pids[@]}" "${helper_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  set_dpi 96 2>/dev/null || true
  if [ -n "${downloads:-}" ]; then
    if [ -n "$downloads_was" ]; then ln -sfn "$downloads_was" "$downloads"; else rm -f "$downloads"; fi
  fi
  chattr -i "$work/ro" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "program_test: FAILED: $*" >&2; exit 1; }
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
shot() { import -window root "$screens/$1.png"; }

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

# --- helpers for the program runs ---
# Servers: each in $work/sshd-NAME with its own configuration and log; they
# share one host key and authorize the client key (and what is added).
mkdir -p "$work/client" "$work/shared" "$work/keys"
chmod 1777 "$work/shared"  # the password account writes its markers here
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/keys/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C 'varnolt wine test' -f "$work/client/id_ed25519"
mkdir -p /run/sshd
# Key logins use the tests' account too when it exists: its shell (sh)
# starts at once, where a developer's own start-up files may take seconds.
login_user=$(id varnolt-test >/dev/null 2>&1 && echo varnolt-test || id -un)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# start_sshd NAME [CONFIG-LINE...]: sets port_NAME; sshd keeps a keyword's first value
start_sshd() {
  local name=$1 dir="$work/sshd-$1" port line
  shift
  mkdir -p "$dir"
  port=$(free_port)
  cat "$work/client/id_ed25519.pub" >"$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  {
    echo "Port $port"
    for line in "$@"; do echo "$line"; done
    cat <<EOF
HostKey $work/keys/host_ed25519
ListenAddress 127.0.0.1
PidFile none
StrictModes no
UsePAM no
PermitRootLogin yes
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile $dir/authorized_keys
LogLevel VERBOSE
EOF
  } >"$dir/config"
  /usr/sbin/sshd -D -e -f "$dir/config" 2>"$dir/log" &
  sshd_pids+=($!)
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  printf -v "port_$name" '%s' "$port"
}
sshd_log() { cat "$work/sshd-$1/log"; }
# wait_log NAME PATTERN [SECONDS]
wait_log() {
  local i
  for i in $(seq $((${3:-20} * 10))); do grep -q "$2" "$work/sshd-$1/log" && return 0; sleep 0.1; done
  return 1
}
wait_file() {  # wait_file PATH [SECONDS]
  local i
  for i in $(seq $((${2:-20} * 10))); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

# A data folder of its own per run: settings.toml, connections.toml.
# connection NAME PORT USER KEY-PATH PASSWORD-ENC JUMP (one [[connections]] entry)
connection() {
  cat <<EOF

[[connections]]
name = "$1"
host = "127.0.0.1"
port = $2
user = "$3"
key_path = '$4'
password_enc = "$5"
jump = "$6"
EOF
}
# new_run NAME [SETTINGS-LINE...]: $run is its folder, connections follow with add
new_run() {
  run="$work/run-$1"
  mkdir -p "$run"
  shift
  {
    echo 'renderer = "opengl"'
    echo 'paste_confirm = false'
    echo 'scan_ssh_dir = false'
    local line
    for line in "$@"; do echo "$line"; done
    grep -q '^use_agent' <(printf '%s\n' "$@") || echo 'use_agent = false'
  } >"$run/settings.toml"
  printf 'name = "Подключения"\nfolders = []\n' >"$run/connections.toml"
}
add() { connection "$@" >>"$run/connections.toml"; }

# Starts varnolt.exe on $run; sets window, x and y.
start_program() {
  (cd "$out/src/app" && exec env VARNOLT_DATA_DIR="$(winpath "$run")" "$@" "$wine" ./varnolt.exe \
    >"$run/program.log" 2>&1) &
  program_pid=$!
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^varnolt$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$run/program.log")"
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window appeared"
  sleep 2
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
  read -r x y < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
}
stop_program() {
  # Closed as the user would (taskkill without /F posts WM_CLOSE), so the
  # program ends its normal way; killed only when it does not.
  "$wine" taskkill /IM varnolt.exe >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
  for _ in $(seq 50); do xdotool search --onlyvisible --name '^varnolt$' >/dev/null 2>&1 || break; sleep 0.1; done
}
# Moves the mouse two pixels and back: input for the frames a window that just
# opened needs before it is drawn.
nudge() {
  local i
  for i in 1 2 3; do
    xdotool mousemove_relative 2 0
    sleep 0.15
    xdotool mousemove_relative -- -2 0
    sleep 0.15
  done
}
# Opens the first connection through its row's context menu ("Подключиться",
# the menu's first item, drawn where the right click was: unlike the editor's
# button it does not move when the editor gains rows); repeated until SERVER
# sees a connection (on a busy machine a click can land before the frame that
# shows its target).
connect() {
  local server=$1 before
  before=$(grep -c 'Connection from' "$work/sshd-$server/log" || true)
  for _ in 1 2 3 4 5; do
    xdotool mousemove $((x + 60)) $((y + 98)) click 3
    # A new popup shows after a few more frames; frames follow input here.
    nudge
    xdotool mousemove $((x + 100)) $((y + 114))
    sleep 0.3
    xdotool click 1
    for _ in $(seq 50); do
      [ "$(grep -c 'Connection from' "$work/sshd-$server/log" || true)" -gt "$before" ] && return 0
      sleep 0.1
    done
  done
  shot "$run_name-no-connection"
  fail "$run_name: the connection was not opened"
}
# Presses "Принять и запомнить" of the host-key question until the data
# folder's known_hosts holds N keys.
accept_host_key() {
  local n=$1 i
  for _ in 1 2 3 4 5; do
    sleep 1
    nudge
    xdotool mousemove $((x + 151)) $((y + 219)) click 1
    for i in $(seq 30); do
      [ "$(cat "$run/known_hosts" 2>/dev/null | wc -l)" -ge "$n" ] && return 0
      sleep 0.1
    done
  done
  shot "$run_name-host-key"
  fail "$run_name: host key $n was not accepted"
}
# login SERVER PATTERN: the server's log shows the login
login() {
  wait_log "$1" "$2" 20 || { shot "$run_name-no-login"; fail "$run_name: no login on $1: $(tail -n 5 "$work/sshd-$1/log")"; }
}
# Types a line into the focused field or terminal. Enter is held for a
# moment, as a hand holds it: Dear ImGui's fields see only keys that are
# down when a frame starts.
type_line() {
  xdotool type --delay 20 "$1"
  xdotool keydown Return
  sleep 0.15
  xdotool keyup Return
}
# Runs a command in the remote shell and waits for the file it writes. A
# line typed before the shell reads its terminal can be lost (the login's
# start-up may flush what was typed ahead): then it is typed again.
shell_marker() {
  local marker="$work/shared/$run_name-marker"
  for _ in 1 2 3; do
    sleep 2
    type_line "echo ok > $marker"
    wait_file "$marker" 8 && return 0
  done
  shot "$run_name-no-marker"
  fail "$run_name: the command did not run in the shell"
}

# The menu bar's text height in a screenshot: the rows of the bar (the
# colour at its right end, where nothing is drawn) holding a light pixel in
# its left half. window-shot FILE -> height in pixels
menu_text_height() {
  python3 - "$1" <<'EOF'
import subprocess, sys
w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", sys.argv[1]]).split())
rgb = subprocess.check_output(["convert", sys.argv[1], "-depth", "8", "rgb:-"])
px = lambda x, y: rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]
bar = px(w - 3, 3)
rows = []
y = 0
while y < h and px(w - 3, y) == bar:
    if any(min(px(x, y)) > 0xa0 for x in range(w // 2)):
        rows.append(y)
    y += 1
print(rows[-1] - rows[0] + 1 if rows else 0)
EOF
}
# Light red pixels (the status line's 255, 128, 128) in a screenshot.
status_line_pixels() {
  convert "$1" -depth 8 txt:- | grep -cE '\((25[0-5]|24[0-9]),(1[12][0-9]|13[0-6]),(1[12][0-9]|13[0-6])\)' || true
}
window_shot() {  # window_shot NAME: the window alone
  import -window "$window" "$screens/$1.png"
}

# --- 2. the default renderer ---
run_name=gpu
new_run gpu
sed -i '/^renderer = /d' "$run/settings.toml"
start_program VARNOLT_FRAME_STATS="$(winpath "$run")\\stats.txt"
sleep 2
window_shot 2-gpu
height=$(menu_text_height "$screens/2-gpu.png")
[ "$height" -ge 8 ] || fail "gpu: no menu bar text drawn (height $height)"
stop_program
drawn_by=$(sed -n 's/^renderer //p' "$run/stats.txt" 2>/dev/null || true)
case "$drawn_by" in
  direct3d12*) echo "program_test: gpu renderer: Direct3D 12 drew the window (menu text $height px): ok" ;;
  opengl*)
    [ "$(status_line_pixels "$screens/2-gpu.png")" -gt 20 ] || fail "gpu: OpenGL drew, but no status line says why"
    echo "program_test: gpu renderer: Direct3D 12 cannot draw here; OpenGL drew the window (menu text $height px) and the status line says why: ok" ;;
  *) fail "gpu: no renderer recorded ($drawn_by)" ;;
esac
! grep -q '^renderer' "$run/settings.toml" || fail "gpu: the renderer setting was changed"

# --- 3. sessions ---
# A key login, a command and a 1 MiB paste (typed input's path on Windows).
start_sshd main
run_name=key
new_run key
add loopback "$port_main" "$login_user" "$(winpath "$work/client/id_ed25519")" "" ""
start_program
shot 3-key-started
connect main
accept_host_key 1
login main 'Accepted publickey' 
shell_marker
[ -f "$run/known_hosts" ] || fail "key: the accepted host key was not written into the data folder"
# One line, no line breaks: the terminal is raw while head takes exactly 1 MiB.
head -c 786432 /dev/urandom | base64 -w0 >"$work/paste.txt"
[ "$(stat -c %s "$work/paste.txt")" = 1048576 ] || fail "paste: the test text is not 1 MiB"
xclip -quiet -selection clipboard -i "$work/paste.txt" >/dev/null 2>&1 &
helper_pids+=($!)
type_line "stty raw -echo; head -c 1048576 > $work/shared/paste.txt; stty sane"
sleep 1
xdotool mousemove $((x + 600)) $((y + 400)) click 3
for _ in $(seq 600); do
  [ "$(stat -c %s "$work/shared/paste.txt" 2>/dev/null || echo 0)" = 1048576 ] && break
  sleep 0.1
done
shot 3-key-paste
cmp -s "$work/paste.txt" "$work/shared/paste.txt" \
  || fail "paste: the server got $(stat -c %s "$work/shared/paste.txt" 2>/dev/null || echo 0) bytes, not the 1 MiB sent"
stop_program
echo "program_test: key login, host key accepted, command, 1 MiB paste whole: ok"

# A key file under a Cyrillic path.
run_name=cyrillic
mkdir -p "$work/Ключи клиента"
cp "$work/client/id_ed25519" "$work/Ключи клиента/ключ_ed25519"
new_run cyrillic
add loopback "$port_main" "$login_user" "$(winpath "$work/Ключи клиента/ключ_ed25519")" "" ""
before=$(grep -c 'Accepted publickey' "$work/sshd-main/log" || true)
start_program
connect main
accept_host_key 1
for _ in $(seq 200); do [ "$(grep -c 'Accepted publickey' "$work/sshd-main/log")" -gt "$before" ] && break; sleep 0.1; done
[ "$(grep -c 'Accepted publickey' "$work/sshd-main/log")" -gt "$before" ] || { shot 3-cyrillic-failed; fail "cyrillic: no key login"; }
shell_marker
stop_program
echo "program_test: key file under a Cyrillic path: ok"

# Passwords: a saved one (DPAPI), one typed into the prompt window, and
# keyboard-interactive, all for the tests' password account.
if id varnolt-test >/dev/null 2>&1; then
  password=varnolt-test-password
  start_sshd password "PasswordAuthentication yes"
  start_sshd kbdint "UsePAM yes" "KbdInteractiveAuthentication yes"

  run_name=dpapi
  enc=$("$wine" "$out/tests/windows/protect_password.exe" "$password" | tr -d '\r')
  [ -n "$enc" ] || fail "dpapi: no protected password"
  new_run dpapi
  add saved "$port_password" varnolt-test "" "$enc" ""
  start_program
  connect password
  accept_host_key 1
  login password 'Accepted password for varnolt-test' 
  shell_marker
  stop_program
  echo "program_test: saved password (DPAPI) login: ok"

  run_name=typed
  new_run typed
  add typed "$port_password" varnolt-test "" "" ""
  before=$(grep -c 'Accepted password' "$work/sshd-password/log" || true)
  start_program
  connect password
  accept_host_key 1
  sleep 2
  shot 3-typed-prompt
  type_line "$password"
  for _ in $(seq 200); do [ "$(grep -c 'Accepted password' "$work/sshd-password/log")" -gt "$before" ] && break; sleep 0.1; done
  [ "$(grep -c 'Accepted password' "$work/sshd-password/log")" -gt "$before" ] || { shot 3-typed-failed; fail "typed: no login with the typed password"; }
  shell_marker
  stop_program
  echo "program_test: password typed into the prompt window: ok"

  run_name=kbdint
  new_run kbdint
  add kbdint "$port_kbdint" varnolt-test "" "" ""
  start_program
  connect kbdint
  accept_host_key 1
  sleep 2
  shot 3-kbdint-prompt
  type_line "$password"
  login kbdint 'Accepted keyboard-interactive' 
  shell_marker
  stop_program
  echo "program_test: keyboard-interactive login: ok"
else
  echo "program_test: password logins skipped: no varnolt-test account (scripts/test-env.sh makes it)"
fi

# A jump host: the target is reached through a channel of the first hop.
run_name=jump
start_sshd jumphost
start_sshd target
new_run jump
add target "$port_target" "$login_user" "$(winpath "$work/client/id_ed25519")" "" "jump-host"
add jump-host "$port_jumphost" "$login_user" "$(winpath "$work/client/id_ed25519")" "" ""
start_program
connect jumphost
accept_host_key 1
login jumphost 'Accepted publickey'
accept_host_key 2
login target 'Accepted publickey' 
shell_marker
stop_program
echo "program_test: jump host: ok"

# The agent step: a fake OpenSSH agent on its named pipe, then a fake Pageant.
for kind in pipe pageant; do
  run_name=agent-$kind
  rm -f "$work/agent.pub" "$work/agent.pub.signed"
  "$wine" "$out/tests/windows/fake_agent.exe" "$kind" "$(winpath "$work")\\agent.pub" >/dev/null 2>&1 &
  agent_pid=$!
  helper_pids+=($agent_pid)
  wait_file "$work/agent.pub" 20 || fail "agent-$kind: the fake agent did not start"
  start_sshd "agent$kind"
  cp "$work/agent.pub" "$work/sshd-agent$kind/authorized_keys"
  new_run "agent-$kind" 'use_agent = true'
  add agent "$(eval echo "\$port_agent$kind")" "$login_user" "" "" ""
  start_program
  connect "agent$kind"
  accept_host_key 1
  login "agent$kind" 'Accepted publickey' 
  [ -s "$work/agent.pub.signed" ] || fail "agent-$kind: the fake agent signed nothing"
  shell_marker
  stop_program
  kill "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
  echo "program_test: agent step through the fake $kind: ok"
done

# SFTP: a download and an upload, each checked byte for byte. The panel
# starts in a folder of the test's (internal-sftp -d); downloads go to the
# Downloads folder, which in this Wine prefix is made to point into $work.
run_name=sftp
mkdir -p "$work/sftp-root" "$work/downloads"
chmod 1777 "$work/sftp-root"
head -c 300000 /dev/urandom >"$work/sftp-root/from-server.bin"
head -c 200000 /dev/urandom >"$work/to-server.bin"
downloads="$WINEPREFIX/drive_c/users/$(id -un)/Downloads"
downloads_was=$(readlink "$downloads" 2>/dev/null || true)
ln -sfn "$work/downloads" "$downloads"
start_sshd sftp "Subsystem sftp internal-sftp -d $work/sftp-root"
new_run sftp
add files "$port_sftp" "$login_user" "$(winpath "$work/client/id_ed25519")" "" ""
start_program
connect sftp
accept_host_key 1
login sftp 'Accepted publickey'
sleep 2
xdotool mousemove $((x + 266)) $((y + 11)) click 1  # the "SFTP" toggle
wait_log sftp "subsystem 'sftp'" 20 || { shot 3-sftp-no-panel; fail "sftp: the panel opened no SFTP session"; }
sleep 2
xdotool mousemove $((x + 324)) $((y + 173)) click 1  # the file's row (after "..")
sleep 1
xdotool mousemove $((x + 338)) $((y + 99)) click 1   # "Скачать", the third icon
for _ in $(seq 200); do cmp -s "$work/sftp-root/from-server.bin" "$work/downloads/from-server.bin" && break; sleep 0.1; done
shot 3-sftp-download
cmp -s "$work/sftp-root/from-server.bin" "$work/downloads/from-server.bin" || fail "sftp: the download is not the server's file"
xdotool mousemove $((x + 278)) $((y + 99)) click 1   # "Загрузить файлы", the first icon: the system's file dialog
sleep 3
type_line "$(winpath "$work/to-server.bin")"
for _ in $(seq 200); do cmp -s "$work/to-server.bin" "$work/sftp-root/to-server.bin" && break; sleep 0.1; done
shot 3-sftp-upload
cmp -s "$work/to-server.bin" "$work/sftp-root/to-server.bin" || fail "sftp: the upload is not the local file"
stop_program
if [ -n "$downloads_was" ]; then ln -sfn "$downloads_was" "$downloads"; else rm -f "$downloads"; fi
downloads=
echo "program_test: SFTP download and upload, byte for byte: ok"

# --- 4. 192 DPI ---
set_dpi() {  # Wine's system DPI for the programs started afterwards
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
dpi_height() {
  run_name=dpi-$1
  set_dpi "$1"
  new_run "dpi-$1"
  start_program
  sleep 2
  window_shot "4-dpi-$1"
  stop_program
  menu_text_height "$screens/4-dpi-$1.png"
}
normal=$(dpi_height 96)
doubled=$(dpi_height 192)
set_dpi 96
[ "$normal" -ge 8 ] || fail "dpi: no menu bar text at 96 DPI ($normal px)"
python3 -c "import sys; sys.exit(0 if $doubled >= 1.8 * $normal else 1)" \
  || fail "dpi: the menu bar's text is $doubled px at 192 DPI, $normal px at 96"
echo "program_test: 192 DPI: menu bar text $doubled px against $normal px at 96 DPI: ok"
echo "program_test: all steps ok (screens in $screens)"
