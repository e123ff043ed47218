#!/usr/bin/env bash
# Installs the built program for one user, removes it again, or lays out
# its program folder alone (what the update package holds).
#   scripts/install-program.sh install BUILD PREFIX
#   scripts/install-program.sh uninstall PREFIX
#   scripts/install-program.sh folder BUILD FOLDER
#
# Under PREFIX (for example ~/.local):
#   opt/zorvane-ai-studio/zorvane-ai-studio   the program folder, in the
#        layout the updater replaces: regular files only, the program at its
#        top, stripped, and beside it its debug info (zorvane-ai-studio.debug,
#        which the program's debug link names, so gdb finds it there and an
#        update replaces both together)
#   bin/zorvane-ai-studio                      the launcher
#   share/applications/com.kestrawin.zorvane.desktop
#   share/icons/hicolor/SIZE/apps/com.kestrawin.zorvane.png
#   lib/zorvane-ai-studio/installed            what install wrote, for uninstall
# Uninstall removes exactly those (and the program folder as an update may
# have left it, with its ".old", ".new" and downloaded-package siblings),
# then the folders that install created once they are empty. Settings, history and models live in
# the data folder and stay.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app_id=com.kestrawin.zorvane
name=zorvane-ai-studio

die() {
  echo "$name: $*" >&2
  exit 1
}

absolute() {
  case "$1" in
    "") die "an empty folder name" ;;
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
  esac
}

# The stripped program and its debug info beside it into FOLDER (created).
program_folder() {
  local build=$1 folder=$2
  local program="$build/$name"
  [ -x "$program" ] || die "no built program at $program (run make program first)"
  mkdir -p "$folder"
  objcopy --only-keep-debug --compress-debug-sections=zlib "$program" "$folder/$name.debug"
  chmod 0644 "$folder/$name.debug"
  strip --strip-debug --strip-unneeded -o "$folder/$name" "$program"
  objcopy --add-gnu-debuglink="$folder/$name.debug" "$folder/$name"
  chmod 0755 "$folder/$name"
}

# Desktop-entry quoting of one Exec argument: the reserved characters
# escaped inside double quotes, then the string escapes of the file, and a
# literal percent sign doubled.
exec_quoted() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s="\"$s\""
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '%s\n' "$s"
}

# Single-quoted for sh.
sh_quoted() {
  printf "'%s'\n" "${1//\'/\'\\\'\'}"
}

uninstall() {
  local prefix=$1
  local manifest="$prefix/lib/$name/installed"
  if [ ! -f "$manifest" ]; then
    echo "$name is not installed under $prefix"
    return 0
  fi
  local line f dirs=()
  while IFS= read -r line; do
    case "$line" in
      file\ *) rm -f -- "$prefix/${line#file }" ;;
      folder\ *)
        f="$prefix/${line#folder }"
        rm -rf -- "$f" "$f.old" "$f.new" "$f.tmp-install"
        # A downloaded update package the updater kept beside the folder.
        rm -f -- "$f".package-*
        ;;
      dir\ *) dirs+=("$prefix/${line#dir }") ;;
    esac
  done < "$manifest"
  rm -f -- "$manifest"
  # Deepest first, each only when nothing else is left in it.
  local i
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    rmdir -- "${dirs[i]}" 2>/dev/null || true
  done
  echo "removed $name from $prefix"
}

install() {
  local build=$1 prefix=$2
  build=$(absolute "$build")
  prefix=$(absolute "$prefix")
  # The list of what was written is one name a line.
  [[ "$prefix" != *$'\n'* ]] || die "a folder name with a line break: $prefix"
  local program="$build/$name"
  [ -x "$program" ] || die "no built program at $program (run make program first)"
  # An earlier install goes first, so nothing of it lingers.
  if [ -f "$prefix/lib/$name/installed" ]; then uninstall "$prefix" >/dev/null; fi

  local files=(
    "opt/$name"
    "bin/$name"
    "share/applications/$app_id.desktop"
  )
  local icon
  for icon in "$root"/data/icons/*/"$app_id.png"; do
    files+=("share/icons/hicolor/$(basename "$(dirname "$icon")")/apps/$app_id.png")
  done
  files+=("lib/$name/installed")

  # The folders install creates, outermost first, for uninstall to remove.
  local created=() f d
  for f in "${files[@]}"; do
    d=$(dirname "$f")
    local chain=()
    while [ "$d" != . ]; do
      chain=("$d" "${chain[@]}")
      d=$(dirname "$d")
    done
    for d in "${chain[@]}"; do
      if [ ! -e "$prefix/$d" ] && [[ " ${created[*]} " != *" $d "* ]]; then created+=("$d"); fi
    done
  done
  for d in "${created[@]}"; do mkdir -p "$prefix/$d"; done

  # The program folder is made beside and moved in, so a running program
  # keeps its files until it ends.
  local folder="$prefix/opt/$name" staged="$prefix/opt/$name.tmp-install"
  rm -rf -- "$staged"
  program_folder "$build" "$staged"
  rm -rf -- "$folder"
  mv -- "$staged" "$folder"

  local launcher="$prefix/bin/$name"
  printf '#!/bin/sh\nexec %s "$@"\n' "$(sh_quoted "$folder/$name")" > "$launcher"
  chmod 0755 "$launcher"

  sed -e "s|@EXEC@|$(exec_quoted "$launcher" | sed 's/[|&\\]/\\&/g')|" \
    "$root/data/$app_id.desktop.in" > "$prefix/share/applications/$app_id.desktop"
  chmod 0644 "$prefix/share/applications/$app_id.desktop"
  for icon in "$root"/data/icons/*/"$app_id.png"; do
    local size
    size=$(basename "$(dirname "$icon")")
    cp -- "$icon" "$prefix/share/icons/hicolor/$size/apps/$app_id.png"
    chmod 0644 "$prefix/share/icons/hicolor/$size/apps/$app_id.png"
  done

  {
    for d in "${created[@]}"; do printf 'dir %s\n' "$d"; done
    printf 'folder %s\n' "${files[0]}"
    for f in "${files[@]:1}"; do printf 'file %s\n' "$f"; done
  } > "$prefix/lib/$name/installed"
  echo "installed $name in $prefix (start it with $launcher or from the desktop's menu)"
}

case "${1:-}" in
  install) [ $# -eq 3 ] || die "usage: install-program.sh install BUILD PREFIX"; install "$2" "$3" ;;
  uninstall) [ $# -eq 2 ] || die "usage: install-program.sh uninstall PREFIX"; uninstall "$(absolute "$2")" ;;
  folder)
    [ $# -eq 3 ] || die "usage: install-program.sh folder BUILD FOLDER"
    [ ! -e "$3" ] || die "$3 exists already"
    program_folder "$(absolute "$2")" "$(absolute "$3")"
    ;;
  *) die "usage: install-program.sh install BUILD PREFIX | uninstall PREFIX | folder BUILD FOLDER" ;;
esac
