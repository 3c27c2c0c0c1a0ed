# The apt steps the set-up scripts share (scripts/setup.sh, windows.sh and
# windows-deps.sh source this file). Packages come from the archive the
# machine is already configured for; its apt configuration is not changed.

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# apt_install PACKAGE...: installs those that are not installed yet (one
# index update first, only when something is missing).
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -q || return 1
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" || return 1
  fi
}

# apt_source_config WORK: a private apt configuration in WORK (parts/,
# lists/, dl/ for downloads) whose entries are the machine's own, turned into
# deb-src ones; sets apt_src_opts to the options that select it. The indexes
# are not read here (apt-get "${apt_src_opts[@]}" update).
apt_source_config() {
  local work=$1 f
  mkdir -p "$work/parts" "$work/lists/partial" "$work/dl"
  rm -f "$work/parts"/*
  shopt -s nullglob
  # The deb822 files when there are any (Debian 12's own layout), else the
  # one-line lists. Not both: the same archive named in each, once with a
  # Signed-By key and once without, makes apt refuse the whole set.
  local deb822=(/etc/apt/sources.list.d/*.sources)
  for f in "${deb822[@]}"; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
  done
  if [ ${#deb822[@]} -eq 0 ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/parts/from-lists.list"
    done
  fi
  shopt -u nullglob
  apt_src_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
                -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
}

# apt_fetch_imgui WORK DEST: Dear ImGui 1.86 from Debian's imgui source
# package (downloaded into WORK/dl with apt_source_config's options),
# unpacked into DEST.
apt_fetch_imgui() {
  local work=$1 dest=$2
  (cd "$work/dl" && apt-get "${apt_src_opts[@]}" source --download-only imgui) || return 1
  rm -rf "$dest.tmp"
  (cd "$work/dl" && dpkg-source -x ./imgui_*.dsc "$dest.tmp" >/dev/null) || return 1
  grep -q 'IMGUI_VERSION               "1.86"' "$dest.tmp/imgui.h" \
    || { echo "expected Dear ImGui 1.86 in Debian's imgui source package" >&2; return 1; }
  mv "$dest.tmp" "$dest"
}
