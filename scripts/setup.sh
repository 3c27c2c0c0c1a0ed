#!/usr/bin/env bash
# Installs the Debian packages varnolt needs, fetches Dear ImGui's source from
# Debian's own imgui source package and configures one build folder.
#
#   scripts/setup.sh release   -> build/release (optimised, the program and the
#                                 benchmarks; no test suite, so none of its packages)
#   scripts/setup.sh test      -> build/test    (AddressSanitizer + UBSan, for the suite)
#
# The machine's apt configuration is left as it is: the source entries are
# copied into a private folder under build/ and apt is pointed at it.
set -euo pipefail
kind=${1:-release}
case "$kind" in
  release|test) ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

. "$top/scripts/apt.sh"

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev libbenchmark-dev
  libssh-dev libssl-dev libglfw3-dev libasio-dev libtomlplusplus-dev
  libargon2-dev libsodium-dev libutf8proc-dev libfreetype-dev libfontconfig-dev fonts-hack
  fonts-dejavu-core libvulkan-dev mesa-vulkan-drivers libgl1-mesa-dri zenity xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev libvterm-dev
  openssh-server openssh-client putty-tools xvfb xdotool x11-utils imagemagick
  fonts-noto-core fonts-noto-mono fonts-noto-color-emoji libx11-dev
)
want=("${packages[@]}")
[ "$kind" = test ] && want+=("${test_packages[@]}")

apt_install "${want[@]}"

# Dear ImGui from Debian's source package, unpacked once into build/third_party.
imgui_dir="$top/build/third_party/imgui"
if [ ! -f "$imgui_dir/imgui.h" ]; then
  work="$top/build/third_party/apt"
  rm -rf "$work"
  apt_source_config "$work"
  apt-get "${apt_src_opts[@]}" update -q
  apt_fetch_imgui "$work" "$imgui_dir"
fi

case "$kind" in
  release) type=Release; asan=OFF; bench=ON; tests=OFF ;;
  test)    type=RelWithDebInfo; asan=ON; bench=OFF; tests=ON ;;
esac
cmake -S "$top" -B "$top/build/$kind" -G Ninja \
  -DCMAKE_BUILD_TYPE=$type -DVARNOLT_SANITIZE=$asan -DVARNOLT_BENCH=$bench -DVARNOLT_TESTS=$tests \
  -DVARNOLT_IMGUI_DIR="$imgui_dir" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
