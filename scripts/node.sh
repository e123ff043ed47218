#!/bin/sh
# Which Node.js builds and tests the front end. The locked Vite, its bundler,
# Vitest and jsdom need Node 20.19+ of the 20 line, 22.13+ of the 22 line, or
# 24 and newer; Debian 12's own nodejs (18.x) is too old. The first `node` on
# PATH is used when it is one of those and npm is there too; otherwise the
# pinned Node below, which `install` fetches from the npm registry (where
# Node builds are published as ordinary packages) into .tools/ of this
# checkout, checked against the digests below.
#   scripts/node.sh install      fetches the pinned Node unless PATH's will do
#   scripts/node.sh run CMD...   runs CMD with the chosen Node first on PATH
#   scripts/node.sh which        prints the chosen node's path and version
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
node_version=22.21.0
npm_version=10.9.4
registry=${ZORVANE_NPM_REGISTRY:-https://registry.npmjs.org}
# ZORVANE_TOOLS_DIR moves the folder of the pinned Node (tests use it).
tools=${ZORVANE_TOOLS_DIR:-$root/.tools}
kit="$tools/node-$node_version"

# Whether a `node --version` answer ("v22.13.0") is one the locked tools
# accept.
usable_version() {
  case "$1" in
    v[0-9]*.[0-9]*.[0-9]*) ;;
    *) return 1 ;;
  esac
  v=${1#v}
  major=${v%%.*}
  rest=${v#*.}
  minor=${rest%%.*}
  case "$major$minor" in
    *[!0-9]*) return 1 ;;
  esac
  if [ "$major" -eq 20 ]; then [ "$minor" -ge 19 ]
  elif [ "$major" -eq 22 ]; then [ "$minor" -ge 13 ]
  else [ "$major" -ge 24 ]
  fi
}

path_node_usable() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 &&
    usable_version "$(node --version 2>/dev/null)"
}

kit_installed() {
  [ -x "$kit/bin/node" ] && [ -x "$kit/bin/npm" ]
}

# The registry's archive of one package, checked against its digest.
fetch() {
  name=$1 version=$2 digest=$3 out=$4
  url="$registry/$name/-/${name##*/}-$version.tgz"
  if ! curl -fsSL --retry 3 -o "$out" "$url"; then
    echo "node.sh: could not download $url" >&2
    return 1
  fi
  if [ "$(sha256sum "$out" | cut -d' ' -f1)" != "$digest" ]; then
    echo "node.sh: $url does not have the expected SHA-256 digest $digest" >&2
    return 1
  fi
}

install_kit() {
  case "$(uname -m)" in
    x86_64) platform=linux-x64 digest=5862533b3ed76f310a35cf4b7730271c5c4755d9d3f9bd821db96ab8a8e54751 ;;
    aarch64) platform=linux-arm64 digest=bb207f37606c155be1adf81e0c43ce496c8f054f5b0c9a5ea1b2baab0e8583be ;;
    *)
      echo "node.sh: no pinned Node for $(uname -m): install Node.js 20.19 or newer" >&2
      return 1
      ;;
  esac
  mkdir -p "$tools"
  staged=$(mktemp -d "$tools/.node-XXXXXX")
  trap 'rm -rf "$staged"' EXIT
  echo "Installing Node.js $node_version and npm $npm_version into $kit"
  fetch "node-$platform" "$node_version" "$digest" "$staged/node.tgz"
  fetch npm "$npm_version" 4bfba8a0c823024d1926ec9d97a37a00eb60fd2adf44b3d34a686fc32e8f51e4 "$staged/npm.tgz"
  mkdir -p "$staged/kit/lib/node_modules/npm"
  tar -xzf "$staged/node.tgz" -C "$staged/kit" --strip-components=1 package/bin/node package/LICENSE
  tar -xzf "$staged/npm.tgz" -C "$staged/kit/lib/node_modules/npm" --strip-components=1
  for tool in npm npx; do
    printf '#!/bin/sh\nd=$(dirname "$(readlink -f "$0")")\nexec "$d/node" "$d/../lib/node_modules/npm/bin/%s-cli.js" "$@"\n' \
      "$tool" > "$staged/kit/bin/$tool"
    chmod 0755 "$staged/kit/bin/$tool"
  done
  "$staged/kit/bin/node" --version >/dev/null
  rm -rf "$kit"
  mv "$staged/kit" "$kit"
}

# PATH with the chosen Node first.
choose() {
  if path_node_usable; then return 0; fi
  if kit_installed; then
    PATH="$kit/bin:$PATH"
    export PATH
    return 0
  fi
  found=$(node --version 2>/dev/null || echo none)
  echo "node.sh: the front end needs Node.js 20.19 or newer with npm (found: $found): run scripts/install-deps.sh" >&2
  return 1
}

case "${1:-}" in
  install)
    if path_node_usable || kit_installed; then exit 0; fi
    install_kit
    ;;
  run)
    shift
    [ $# -gt 0 ] || { echo "usage: scripts/node.sh run CMD..." >&2; exit 2; }
    choose
    exec "$@"
    ;;
  which)
    choose
    echo "$(command -v node) $(node --version)"
    ;;
  *)
    echo "usage: scripts/node.sh install | run CMD... | which" >&2
    exit 2
    ;;
esac
