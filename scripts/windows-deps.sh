#!/usr/bin/env bash
# Builds varnolt's dependencies as static libraries for 64-bit Windows from
# Debian's own source packages (with Debian's patches applied), into
# build/windows-deps/prefix. A finished prefix is also kept in a cache outside
# the checkout (VARNOLT_WINDOWS_CACHE, default /var/cache/varnolt/windows-deps),
# keyed by the source versions, this recipe, our patches and the compiler, so
# a machine builds each set once.
#
# The sources come through apt's source download with a private copy of the
# machine's own source entries (Types: deb-src); the machine's apt
# configuration is not changed.
set -eEuo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/windows-deps"
prefix="$deps/prefix"
cache_root=${VARNOLT_WINDOWS_CACHE:-/var/cache/varnolt/windows-deps}
jobs=${VARNOLT_JOBS:-2}
host=x86_64-w64-mingw32
# A source package whose files the archive does not serve is replaced by the
# alternative after "|": the Argon2 reference library is also in
# cryptsetup's source (lib/crypto_backend/argon2).
sources=(openssl zlib libssh glfw3 freetype libsodium "argon2|cryptsetup" utf8proc)

. "$top/scripts/apt.sh"

# --- the private apt configuration (the machine's entries as deb-src ones) ---
work="$top/build/third_party/apt"
prepare_apt() {
  apt_source_config "$work"
  apt-get "${apt_src_opts[@]}" update -q >/dev/null \
    || { echo "windows-deps: FAILED: apt could not read the source indexes (apt says why above: no network, an unreachable archive or a bad source entry)" >&2; return 1; }
}

# Downloads the newest version of each source package the archive serves
# (an index can name a version before its files reach the mirror; then the
# next older one is taken).
download_sources() {
  local entry
  for entry in "${sources[@]}"; do
    local name=${entry%%|*} p done=
    for p in ${entry//|/ }; do
      if download_one "$name" "$p"; then done=1; break; fi
    done
    [ -n "$done" ] || { echo "windows-deps: FAILED: no version of $name's source could be downloaded from the archive (no network, or the mirror lacks its files)" >&2; return 1; }
  done
}

download_one() {  # download_one NAME PACKAGE -> $dl/NAME holds PACKAGE's newest downloadable version
  local name=$1 p=$2 v
  [ -f "$dl/$name/.complete" ] && return 0
  for v in $(apt-cache "${apt_src_opts[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -u | sort_versions); do
    rm -rf "$dl/$name" && mkdir -p "$dl/$name"
    if (cd "$dl/$name" && apt-get "${apt_src_opts[@]}" source --download-only "$p=$v" >/dev/null 2>&1); then
      touch "$dl/$name/.complete"
      return 0
    fi
    echo "windows-deps: $p $v cannot be downloaded" >&2
  done
  rm -rf "$dl/$name"
  return 1
}

sort_versions() {  # newest first, by dpkg's ordering
  local list=() v i j t
  while read -r v; do list+=("$v"); done
  for ((i = 0; i < ${#list[@]}; i++)); do
    for ((j = i + 1; j < ${#list[@]}; j++)); do
      if dpkg --compare-versions "${list[j]}" gt "${list[i]}"; then t=${list[i]}; list[i]=${list[j]}; list[j]=$t; fi
    done
  done
  printf '%s\n' "${list[@]}"
}

source_versions() {
  local entry
  for entry in "${sources[@]}"; do basename "$(ls "$dl/${entry%%|*}"/*.dsc)"; done
}

steps=(zlib openssl libsodium argon2 utf8proc glfw3 freetype libssh googletest)
# What a step is built on (its key includes theirs).
declare -A needs=([libssh]="zlib openssl" [freetype]="zlib")
declare -A keys

# A step's key: its recipe, its source version, the compiler, the toolchain
# file, our patches for it and the keys of what it is built on. A step whose
# key changed is built again, with everything built on it.
step_key() {  # step_key STEP
  {
    local d
    for d in ${needs[$1]:-}; do echo "${keys[$d]}"; done
    declare -f "build_$1" fetch cmake_dep
    ls "$dl/$1"/*.dsc 2>/dev/null | xargs -r -n1 basename
    [ "$1" != googletest ] || dpkg-query -W -f='${Package} ${Version}\n' googletest
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    cat "$top/cmake/windows-toolchain.cmake"
    cat "$top"/patches/windows/"$1"-*.patch 2>/dev/null || true
  } | sha256sum | cut -c1-16
}

# --- recipes ---
fetch() {  # fetch NAME -> unpacked source folder in $src/NAME
  rm -rf "$src/$1"
  # apt checked the files against the archive's signed index; dpkg-source's
  # own check of the uploader's signature needs keyrings we do not install.
  dpkg-source -x "$dl/$1"/*.dsc "$src/$1" >/dev/null 2>&1
}

cmake_dep() {  # cmake_dep NAME SOURCE-DIR CMAKE-ARGS...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$obj/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/windows-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_PREFIX_PATH="$stage" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    "$@" >"$obj/$name.log" 2>&1
  nice -n 10 cmake --build "$obj/$name" -j "$jobs" >>"$obj/$name.log" 2>&1
  cmake --install "$obj/$name" >>"$obj/$name.log" 2>&1
}

build_zlib() {
  fetch zlib
  # Debian's zlib source has no Windows makefile and its configure refuses
  # mingw: the library is a plain list of C files.
  local d="$src/zlib" o="$obj/zlib" f
  mkdir -p "$o" "$stage/include" "$stage/lib"
  (for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
            uncompr zutil; do
     nice -n 10 $host-gcc-posix -O2 -I"$d" -c "$d/$f.c" -o "$o/$f.o"
   done
   $host-gcc-ar-posix rcs "$stage/lib/libz.a" "$o"/*.o
   install -m644 "$d/zlib.h" "$d/zconf.h" "$stage/include") >"$obj/zlib.log" 2>&1
}

build_openssl() {
  fetch openssl
  # libcrypto alone (libssh needs nothing else): no libssl, programs, tests,
  # documentation or shared objects. The configuration folder compiled in
  # would be a path of this machine, meaningless (and on Windows creatable by
  # any user) on the user's: no configuration file is read and nothing is
  # ever loaded from disk (no-autoload-config, no-dso).
  (cd "$src/openssl" \
    && CC="ccache $host-gcc-posix" AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix RC=$host-windres \
       ./Configure mingw64 --prefix="$stage" --libdir=lib \
         no-shared no-tests no-module no-legacy no-autoload-config no-dso -static \
    && make build_generated && nice -n 10 make -j "$jobs" libcrypto.a \
    && mkdir -p "$stage/include/openssl" "$stage/lib" \
    && install -m644 include/openssl/*.h "$stage/include/openssl/" \
    && install -m644 libcrypto.a "$stage/lib/") >"$obj/openssl.log" 2>&1
}

build_libssh() {
  fetch libssh
  local p
  shopt -s nullglob
  for p in "$top"/patches/windows/libssh-*.patch; do
    patch -d "$src/libssh" -p1 --forward <"$p" >>"$obj/libssh.log"
  done
  shopt -u nullglob
  # Its configure checks link a test program with libcrypto alone, which a
  # static libcrypto cannot do without Windows' system libraries: the
  # answers for OpenSSL 3.0 are given, so libssh uses OpenSSL's Ed25519,
  # ChaCha20 and KDF as it does on Linux, not its own fallbacks.
  cmake_dep libssh "$src/libssh" -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_USE_STATIC_LIBS=ON -DZLIB_ROOT="$stage" \
    -DHAVE_OPENSSL_EVP_KDF_CTX_NEW=1 -DHAVE_OPENSSL_EVP_KDF_CTX_NEW_ID=0 -DHAVE_OPENSSL_FIPS_MODE=0 \
    -DHAVE_OPENSSL_RAND_PRIV_BYTES=1 -DHAVE_OPENSSL_EVP_DIGESTSIGN=1 -DHAVE_OPENSSL_EVP_DIGESTVERIFY=1 \
    -DHAVE_OPENSSL_EVP_CHACHA20=1 -DHAVE_OPENSSL_IA32CAP_LOC=0 \
    -DWITH_GSSAPI=OFF -DWITH_NACL=OFF -DWITH_EXAMPLES=OFF -DWITH_PCAP=OFF -DWITH_SERVER=ON -DWITH_ZLIB=ON \
    -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF -DWITH_GCRYPT=OFF -DWITH_MBEDTLS=OFF
}

build_glfw3() {
  fetch glfw3
  cmake_dep glfw3 "$src/glfw3" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}

build_freetype() {
  fetch freetype
  cmake_dep freetype "$src/freetype" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DZLIB_ROOT="$stage"
}

build_libsodium() {
  fetch libsodium
  # Debian's source carries no generated configure script.
  (cd "$src/libsodium" && autoreconf -fi \
    && ./configure --host=$host --prefix="$stage" --disable-shared --enable-static --disable-dependency-tracking \
         CC="ccache $host-gcc-posix" CFLAGS="-O2" \
    && nice -n 10 make -j "$jobs" && make install) >"$obj/libsodium.log" 2>&1
  # libsodium carries its own Argon2 with the same global names as
  # libargon2's (argon2_ctx, initial_hash, ...); its shared library exports
  # only its API, and so does this archive: one object whose other symbols
  # are local.
  local all="$obj/libsodium-all.o"
  $host-ld -r --whole-archive "$stage/lib/libsodium.a" -o "$all"
  $host-objcopy --wildcard --keep-global-symbol='crypto_*' --keep-global-symbol='sodium_*' \
    --keep-global-symbol='randombytes*' "$all"
  rm -f "$stage/lib/libsodium.a" "$stage/lib/libsodium.la"
  $host-gcc-ar-posix rcs "$stage/lib/libsodium.a" "$all"
}

build_argon2() {
  fetch argon2
  # Its Makefile tunes for the building machine (-march=native); the
  # portable SSE2 code path is compiled here instead.
  local d="$src/argon2" o="$obj/argon2" inc
  if [ -f "$d/include/argon2.h" ]; then
    inc="$d/include" d="$d/src"
  else
    d="$d/lib/crypto_backend/argon2" inc="$d"
  fi
  mkdir -p "$o" "$stage/include" "$stage/lib"
  (for f in argon2 core blake2/blake2b thread encoding opt; do
     nice -n 10 $host-gcc-posix -O2 -std=c89 -I"$inc" -I"$d" -c "$d/$f.c" -o "$o/$(basename $f).o"
   done
   $host-gcc-ar-posix rcs "$stage/lib/libargon2.a" "$o"/*.o
   install -m644 "$inc/argon2.h" "$stage/include") >"$obj/argon2.log" 2>&1
}

build_utf8proc() {
  fetch utf8proc
  cmake_dep utf8proc "$src/utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
}

build_googletest() {
  # GoogleTest alone: the tests use no mocks.
  cmake_dep googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

copy_headers() {
  # Header-only libraries, the same versions the Linux build uses.
  mkdir -p "$stage/include"
  cp -a /usr/include/asio /usr/include/asio.hpp /usr/include/toml++ "$stage/include/"
}

# Dear ImGui's source, as scripts/setup.sh fetches it, when missing.
fetch_imgui() {
  local imgui_dir="$top/build/third_party/imgui"
  [ -f "$imgui_dir/imgui.h" ] && return 0
  rm -rf "$work/dl" && mkdir -p "$work/dl"
  apt_fetch_imgui "$work" "$imgui_dir" >/dev/null \
    || { echo "windows-deps: FAILED: Dear ImGui's source could not be downloaded from the archive" >&2; return 1; }
}

# --- main ---
dl="$deps/dl" src="$deps/src" obj="$deps/obj" stage="$deps/prefix.tmp"
mkdir -p "$dl"
prepare_apt
fetch_imgui
download_sources
for step in "${steps[@]}"; do keys[$step]=$(step_key "$step"); done
key=$({ for step in "${steps[@]}"; do echo "${keys[$step]}"; done
        declare -f copy_headers; dpkg-query -W -f='${Package} ${Version}\n' libasio-dev libtomlplusplus-dev; } \
        | sha256sum | cut -c1-16)
# --key: only print the key (a CI cache can be named by it).
if [ "${1:-}" = --key ]; then echo "$key"; exit 0; fi
if [ "$(cat "$prefix/.key" 2>/dev/null)" = "$key" ]; then
  echo "windows-deps: prefix up to date ($key)"
  exit 0
fi
if [ -f "$cache_root/$key/.key" ]; then
  rm -rf "$prefix" && mkdir -p "$deps" && cp -a "$cache_root/$key" "$prefix"
  echo "windows-deps: prefix taken from the cache ($cache_root/$key)"
  exit 0
fi

# The staging prefix keeps each finished step's key: a step whose key has
# not changed is not built again.
mkdir -p "$src" "$obj" "$stage"
export VARNOLT_WINDOWS_PREFIX="$stage"
start=$(date +%s)
step=
trap 'echo "windows-deps: $step failed; its log is $obj/$step.log" >&2; tail -n 30 "$obj/$step.log" >&2 2>/dev/null; exit 1' ERR
for step in "${steps[@]}"; do
  [ "$(cat "$stage/.built-$step" 2>/dev/null)" = "${keys[$step]}" ] && continue
  t=$(date +%s)
  "build_$step"
  echo "${keys[$step]}" >"$stage/.built-$step"
  echo "windows-deps: $step built in $(( $(date +%s) - t )) s"
done
trap - ERR
copy_headers
rm -rf "$prefix" && cp -a "$stage" "$prefix"
rm -f "$prefix"/.built-*
echo "$key" >"$prefix/.key"
echo "windows-deps: all built in $(( $(date +%s) - start )) s"
if mkdir -p "$cache_root" 2>/dev/null; then
  rm -rf "$cache_root/$key.tmp" && cp -a "$prefix" "$cache_root/$key.tmp" && mv "$cache_root/$key.tmp" "$cache_root/$key" \
    || echo "windows-deps: could not fill the cache in $cache_root" >&2
fi
