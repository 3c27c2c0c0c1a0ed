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

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev libbenchmark-dev
  libssh-dev libssl-dev libglfw3-dev libasio-dev libtomlplusplus-dev
  libargon2-dev libsodium-dev libutf8proc-dev libfreetype-dev fonts-hack
  fonts-dejavu-core libvulkan-dev mesa-vulkan-drivers libgl1-mesa-dri zenity xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev libvterm-dev
  openssh-server openssh-client putty-tools xvfb xdotool x11-utils imagemagick
  fonts-noto-core libx11-dev
)
want=("${packages[@]}")
[ "$kind" = test ] && want+=("${test_packages[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Dear ImGui from Debian's source package, unpacked once into build/third_party.
imgui_dir="$top/build/third_party/imgui"
if [ ! -f "$imgui_dir/imgui.h" ]; then
  work="$top/build/third_party/apt"
  rm -rf "$work" && mkdir -p "$work/parts" "$work/lists/partial" "$work/dl"
  shopt -s nullglob
  # The deb822 files when there are any (Debian 12's own layout), else the
  # one-line lists. Not both: the same archive named in each, once with a
  # Signed-By key and once without, makes apt refuse the whole set.
  deb822=(/etc/apt/sources.list.d/*.sources)
  for f in "${deb822[@]}"; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
  done
  if [ ${#deb822[@]} -eq 0 ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/parts/from-lists.list"
    done
  fi
  shopt -u nullglob
  opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
        -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -q
  (cd "$work/dl" && apt-get "${opts[@]}" source --download-only imgui)
  rm -rf "$imgui_dir.tmp"
  (cd "$work/dl" && dpkg-source -x ./imgui_*.dsc "$imgui_dir.tmp" >/dev/null)
  grep -q 'IMGUI_VERSION               "1.86"' "$imgui_dir.tmp/imgui.h" \
    || { echo "expected Dear ImGui 1.86 in Debian's imgui source package" >&2; exit 1; }
  mv "$imgui_dir.tmp" "$imgui_dir"
fi

case "$kind" in
  release) type=Release; asan=OFF; bench=ON; tests=OFF ;;
  test)    type=RelWithDebInfo; asan=ON; bench=OFF; tests=ON ;;
esac
cmake -S "$top" -B "$top/build/$kind" -G Ninja \
  -DCMAKE_BUILD_TYPE=$type -DVARNOLT_SANITIZE=$asan -DVARNOLT_BENCH=$bench -DVARNOLT_TESTS=$tests \
  -DVARNOLT_IMGUI_DIR="$imgui_dir" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
