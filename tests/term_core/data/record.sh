#!/usr/bin/env bash
# Re-records the program output used by the differential test, in an 80 x 24
# pseudo-terminal with TERM=xterm-256color. Needs script(1), vim, htop, less.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)/src/term/core/terminal.cpp
export TERM=xterm-256color LC_ALL=C.UTF-8
record() {  # name, input fed to the program, command
    local name=$1 input=$2 cmd=$3 ts
    ts=$(mktemp)
    (sleep 1; printf '%b' "$input"; sleep 1) | script -q -c "stty rows 24 cols 80; $cmd" "$ts" >/dev/null 2>&1 || true
    # Drop script's own first and last lines.
    sed '1d;$d' "$ts" > "$here/$name.bin"
    rm -f "$ts"
}
record ls_color '' "ls --color=always -la /usr/lib/x86_64-linux-gnu | head -60; ls --color=always -F /usr/share | head -40"
record vim '' "vim -N -u NONE -i NONE -c 'syntax on' -c 'set number' -c 'normal 40j' -c 'redraw!' -c 'qa!' '$src'"
record htop '' "timeout -s INT 2 htop -d 5"
record less ' \x02/Terminal\rnq' "less -R -N '$src'"
