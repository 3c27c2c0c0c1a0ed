#!/usr/bin/env bash
# varnolt for 64-bit Windows, cross-compiled here with Debian's mingw-w64 and
# tested under Debian's Wine.
#
#   scripts/windows.sh        -> build/windows/src/app/varnolt.exe (one static
#                                program, no DLL beside it) and the test programs
#   scripts/windows.sh test   -> the same, then the Windows tests under wine64 and
#                                the program itself against a loopback OpenSSH
#                                server (an X server is started when DISPLAY is unset)
#
# The dependencies are built from Debian's source packages by
# scripts/windows-deps.sh (once per machine: see the cache there).
set -euo pipefail
kind=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
case "$kind" in build | test) ;; *) echo "usage: $0 [build|test]" >&2; exit 2 ;; esac

. "$top/scripts/apt.sh"

packages=(
  g++-mingw-w64-x86-64-posix wine64 cmake ninja-build ccache dpkg-dev patch make
  autoconf automake libtool
  libasio-dev libtomlplusplus-dev googletest fonts-hack fonts-dejavu-core
)
test_packages=(xvfb x11-utils xdotool xclip imagemagick openssh-server openssh-client python3)
want=("${packages[@]}")
[ "$kind" = test ] && want+=("${test_packages[@]}")
apt_install "${want[@]}"

bash "$top/scripts/windows-deps.sh"

out="$top/build/windows"
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/windows-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BENCH=OFF -DVARNOLT_IMGUI_DIR="$top/build/third_party/imgui" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
nice -n 10 cmake --build "$out" -j "${VARNOLT_JOBS:-2}"
echo "windows: built $out/src/app/varnolt.exe"
[ "$kind" = test ] || exit 0

exec bash "$top/scripts/windows-test.sh"
