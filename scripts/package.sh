#!/usr/bin/env bash
# Makes the release packages in build/packages:
#
#   scripts/package.sh [all|windows|deb|deb-check]
#
#   windows -> varnolt-<version>-windows-x64.zip: varnolt.exe (one static
#              program), the licence texts of everything linked or embedded
#              into it and a short README in Russian
#   deb     -> varnolt_<version>_amd64.deb: the program, its desktop entry
#              and icons; it depends only on Debian's own packages
#   deb-check -> the .deb, then, on a machine of its own (a pristine root,
#              VARNOLT_PRISTINE=1: it removes the build's packages), installs
#              it with apt from the archive alone and starts the program
#              under Xvfb: its window must appear
#
# The version is the one in CMakeLists.txt. The Windows program is built by
# scripts/windows.sh, the Linux one by scripts/setup.sh release (both install
# what they need first).
set -euo pipefail
what=${1:-all}
case "$what" in all | windows | deb | deb-check) ;; *) echo "usage: $0 [all|windows|deb|deb-check]" >&2; exit 2 ;; esac
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. "$top/scripts/apt.sh"

version=$(sed -n 's/^project(varnolt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
out="$top/build/packages"
mkdir -p "$out"

# Licence texts: Debian's copyright file of each package whose code or data
# ends up in the program.
debian_copyright_of_source() {  # NAME DEST: from the source package downloaded by windows-deps.sh
  local tarball
  tarball=$(ls "$top/build/windows-deps/dl/$1"/*.debian.tar.* 2>/dev/null | head -n1)
  [ -n "$tarball" ] || { echo "package: the source of $1 is not in build/windows-deps/dl" >&2; return 1; }
  tar -xOf "$tarball" debian/copyright >"$2"
}

windows_zip() {
  bash "$top/scripts/windows.sh" build
  apt_install zip
  local name="varnolt-$version-windows-x64"
  local stage="$out/$name"
  rm -rf "$stage" "$out/$name.zip"
  mkdir -p "$stage/licenses"
  x86_64-w64-mingw32-strip -o "$stage/varnolt.exe" "$top/build/windows/src/app/varnolt.exe"
  local dep
  for dep in openssl zlib libssh glfw3 freetype libsodium argon2 utf8proc; do
    debian_copyright_of_source "$dep" "$stage/licenses/$dep.txt"
  done
  cp "$top/build/third_party/imgui/debian/copyright" "$stage/licenses/imgui.txt"
  # Headers compiled in, the embedded fonts, and the compiler's runtime
  # libraries (libstdc++, libgcc, winpthreads) linked statically.
  local pkg file
  for pkg in libasio-dev:asio libtomlplusplus-dev:tomlplusplus fonts-hack:font-hack fonts-dejavu-core:font-dejavu \
             gcc-mingw-w64-base:gcc-runtime mingw-w64-common:mingw-w64-runtime; do
    file=/usr/share/doc/${pkg%%:*}/copyright
    [ -f "$file" ] || { echo "package: $file is missing" >&2; return 1; }
    cp "$file" "$stage/licenses/${pkg#*:}.txt"
  done
  # Debian's copyright files name the common licences by their path on a
  # Debian system; the archive carries those texts too.
  local common
  mkdir -p "$stage/licenses/common"
  for common in $(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$stage"/licenses/*.txt | sort -u); do
    [ -f "$common" ] && cp "$common" "$stage/licenses/common/$(basename "$common").txt"
  done
  sed "s/@VERSION@/$version/g" "$top/res/README-windows.txt" | sed 's/$/\r/' >"$stage/README.txt"
  (cd "$out" && zip -q -r -X "$name.zip" "$name")
  rm -rf "$stage"
  echo "package: $out/$name.zip"
}

linux_deb() {
  bash "$top/scripts/setup.sh" release
  apt_install dpkg-dev fakeroot
  cmake --build "$top/build/release" --target varnolt varnolt_make_icons
  local root="$out/deb-root" icons
  rm -rf "$root"
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/doc/varnolt"
  strip -o "$root/usr/bin/varnolt" "$top/build/release/src/app/varnolt"
  icons=$(mktemp -d)
  "$top/build/release/src/shell/varnolt_make_icons" "$icons"
  local size
  for size in 16 24 32 48 64 128 256; do
    install -D -m644 "$icons/varnolt-$size.png" "$root/usr/share/icons/hicolor/${size}x${size}/apps/varnolt.png"
  done
  rm -rf "$icons"
  install -m644 "$top/res/varnolt.desktop" "$root/usr/share/applications/varnolt.desktop"
  {
    cat "$top/res/copyright-header.txt"
    local f
    for f in /usr/share/doc/fonts-hack/copyright /usr/share/doc/fonts-dejavu-core/copyright \
             "$top/build/third_party/imgui/debian/copyright"; do
      printf '\n\n==> %s <==\n\n' "${f#"$top/build/third_party/"}"
      cat "$f"
    done
  } >"$root/usr/share/doc/varnolt/copyright"
  chmod 644 "$root/usr/share/doc/varnolt/copyright"

  # What the binary needs, as Debian package names (dpkg-shlibdeps reads a
  # control file of its own folder).
  local work depends
  work=$(mktemp -d)
  mkdir -p "$work/debian"
  printf 'Source: varnolt\n\nPackage: varnolt\nArchitecture: any\n' >"$work/debian/control"
  depends=$(cd "$work" && dpkg-shlibdeps -O "$root/usr/bin/varnolt" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  rm -rf "$work"
  [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; return 1; }
  # GLFW loads libGL when the window opens; the program starts zenity for
  # its file dialogs and xdg-open for folders.
  depends="$depends, libgl1, zenity, xdg-utils"
  cat >"$root/DEBIAN/control" <<EOF
Package: varnolt
Version: $version
Architecture: amd64
Maintainer: varnolt <varnolt@localhost>
Section: net
Priority: optional
Depends: $depends
Recommends: libgl1-mesa-dri, mesa-vulkan-drivers
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Description: SSH client with an SFTP file panel
 A desktop SSH client with a Russian interface: saved connections in a
 tree of folders, each opened in a tab with the remote shell, host keys
 checked against its own known_hosts, key files, agents, saved and typed
 passwords, keyboard-interactive logins and chains of jump hosts. Beside
 the terminal an SFTP panel moves files and folders both ways.
EOF
  local deb="$out/varnolt_${version}_amd64.deb"
  fakeroot dpkg-deb --build -Zxz "$root" "$deb" >/dev/null
  rm -rf "$root"
  echo "package: $deb"
}

deb_check() {
  # It removes packages: only where asked to, on a machine of its own.
  [ "${VARNOLT_PRISTINE:-}" = 1 ] || { echo "package: deb-check removes the build's packages; run it only in a pristine root, with VARNOLT_PRISTINE=1" >&2; return 2; }
  linux_deb
  local deb="$out/varnolt_${version}_amd64.deb" copy pid
  copy=$(mktemp -d)/varnolt.deb
  cp "$deb" "$copy"
  # What building needed goes, so the package's own dependencies are all
  # that is installed for it.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q 'lib*-dev' g++ build-essential cmake >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove -y -q >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$copy" xvfb xdotool x11-utils
  dpkg -s varnolt | grep -E '^(Status|Version|Depends):'
  Xvfb :93 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 50); do DISPLAY=:93 xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  local data
  data=$(mktemp -d)
  DISPLAY=:93 VARNOLT_DATA_DIR="$data" varnolt >"$data/program.log" 2>&1 &
  pid=$!
  local window=
  for _ in $(seq 300); do
    window=$(DISPLAY=:93 xdotool search --onlyvisible --name '^varnolt$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  [ -n "$window" ] || { echo "package: the installed program opened no window: $(cat "$data/program.log")" >&2; return 1; }
  echo "package: installed $(basename "$deb") with apt and started /usr/bin/varnolt: its window appeared"
}

case "$what" in
  windows) windows_zip ;;
  deb) linux_deb ;;
  deb-check) deb_check ;;
  all) windows_zip && linux_deb ;;
esac
