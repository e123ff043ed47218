#!/usr/bin/env bash
# Builds the front end on a machine whose only Node is Debian 12's own
# nodejs package: its .deb and those of its dependencies that this machine
# lacks are unpacked into a temporary folder, whose node goes first on PATH.
# Run by CTest (frontend_builds_with_debian_node); needs Debian's
# package mirror and the npm registry. KEEP=1 keeps the temporary folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Debian 12's nodejs is the 18 line; the package lists may also offer a
# newer build from another source.
debian_version() {
  apt-cache madison nodejs 2>/dev/null | awk -F' *[|] *' '$2 ~ /^18\./ { print $2; exit }'
}

# Debian's nodejs and libnode, and those of their dependencies that dpkg
# does not list as installed here, unpacked into WORK/root; WORK/bin/node
# runs that node with its libraries.
unpack_debian_node() {
  local work=$1 version
  local debs="$work/debs" unpacked="$work/root"
  mkdir -p "$debs" "$unpacked" "$work/bin"
  version=$(debian_version)
  if [ -z "$version" ]; then
    apt-get update -qq
    version=$(debian_version)
  fi
  [ -n "$version" ] || fail "no Debian 12 nodejs (18.x) in the package lists"
  (cd "$debs" && apt-get download -qq "nodejs=$version" "libnode108=$version" 2>/dev/null) ||
    fail "apt-get download nodejs=$version"
  local deb dep
  for deb in "$debs"/*.deb; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ :(].*//'
  done | sort -u | while read -r dep; do
    [ -n "$dep" ] && [ "$dep" != libnode108 ] || continue
    dpkg-query -W -f='${Status}\n' "$dep" 2>/dev/null | grep -q ' installed$' ||
      (cd "$debs" && apt-get download -qq "$dep" 2>/dev/null) || fail "apt-get download $dep"
  done
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
  local libs
  libs=$(printf '%s:' "$unpacked"/usr/lib/*-linux-gnu)
  printf '#!/bin/sh\nLD_LIBRARY_PATH=%s${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} exec %s "$@"\n' \
    "${libs%:}" "$unpacked/usr/bin/node" > "$work/bin/node"
  chmod 0755 "$work/bin/node"
}

# Runs in a mount namespace of its own, where the unpacked /usr/share lies
# over the system's: Debian's node loads some of its built-in modules from
# /usr/share/nodejs.
build_with_it() {
  local work=$1
  if [ -d "$work/root/usr/share/nodejs" ]; then
    mount -t overlay overlay -o "lowerdir=$work/root/usr/share:/usr/share" /usr/share
  fi
  export PATH="$work/bin:$PATH"
  local found
  found=$(node --version)
  [[ "$found" == v18.* ]] || fail "the unpacked node says $found"
  echo "Debian's node first on PATH: $found"

  # A copy of the front end as a fresh clone has it: its npm packages are
  # installed by the chosen Node's npm.
  sh "$root/scripts/node.sh" install
  mkdir -p "$work/frontend"
  tar -C "$root/frontend" --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$work/frontend" -xf -
  cd "$work/frontend"
  sh "$root/scripts/node.sh" run sh scripts/ensure-node-modules.sh

  # What fails without the pinned Node: the locked bundler on Debian's.
  if node node_modules/vite/bin/vite.js build --outDir "$work/dist-18" > "$work/vite-18.log" 2>&1; then
    fail "the locked Vite builds with Node $found: this test no longer shows anything"
  fi
  echo "The locked Vite on Debian's node: $(grep -m1 Error "$work/vite-18.log" || head -1 "$work/vite-18.log")"

  local chosen
  chosen=$(sh "$root/scripts/node.sh" which)
  echo "Front end built with: $chosen"
  [[ "$chosen" != "$work/bin/node "* ]] || fail "scripts/node.sh chose Debian's node"
  sh "$root/scripts/node.sh" run npm run build --silent -- --outDir "$work/dist" --emptyOutDir > "$work/build.log" 2>&1 ||
    fail "the build failed: $(tail -20 "$work/build.log")"
  [ -s "$work/dist/index.html" ] || fail "no index.html was built"
  ls "$work"/dist/assets/*.js > /dev/null || fail "no script bundle was built"
  echo "PASS: the front end builds on a machine whose node is Debian's $found"
}

if [ "${1:-}" = --inside ]; then
  build_with_it "$2"
  exit
fi
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
unpack_debian_node "$work"
# Root gets a mount namespace as it is; another user maps itself to root in
# a user namespace of its own for that.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
unshare "${as_root[@]}" --mount --propagation private bash "$0" --inside "$work"
