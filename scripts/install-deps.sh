#!/usr/bin/env bash
# Installs the Debian packages of one use, skipping what is already there,
# then the locked npm packages that use needs (only when a lock file changed
# since the last install).
#   scripts/install-deps.sh run       building and running the program
#   scripts/install-deps.sh package   that and making the update package
#   scripts/install-deps.sh test      everything: tests, benchmarks, fuzzing
#                                     (also with no argument)
#   scripts/install-deps.sh --list GROUP   prints the packages, installs nothing
set -euo pipefail

# Building and running the program (`make run`).
run_packages=(
  build-essential cmake pkg-config
  # libraries of the core and the shell
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev
  libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev libssl-dev libsodium-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libstb-dev uuid-dev
  # the media tools the program runs (the system's ffmpeg)
  ffmpeg
  # H.264 decoding for the web view's media player (the engine writes mp4)
  gstreamer1.0-libav
  # fonts with Thai and Latin glyphs
  fonts-thai-tlwg fonts-noto-core fonts-dejavu-core
)

# Signing the update package (`make package`).
package_packages=(
  minisign
)

# Only tests, benchmarks and fuzzing need these (`make test`).
test_packages=(
  git libgtest-dev libgmock-dev
  # sanitizer and fuzz toolchains
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  # `make format` (the pinned formatter)
  clang-format-16
  # benchmark references only
  nlohmann-json3-dev aria2 curl openssl
  # headless desktop, keyring and browser tests
  xvfb xauth dbus dbus-x11 webkit2gtk-driver gnome-keyring
  # reads the window's icon property in the window tests
  x11-utils
  # keys typed into the native file dialogs of the window tests
  xdotool
  imagemagick zstd xz-utils
  # checks the installed desktop entry
  desktop-file-utils
  # load generator of the agent server benchmark
  wrk
  # Deflate64 archives for the ZIP reader's tests; bsdtar and unzip are the
  # references of bench/unzip
  7zip libarchive-tools unzip
)

usage() {
  echo "usage: scripts/install-deps.sh [--list] run|package|test" >&2
  exit 2
}

list_only=0
if [ "${1:-}" = --list ]; then list_only=1; shift; fi
[ $# -le 1 ] || usage
case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac
group=${1:-test}

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all: the names dpkg does not know, or knows as not installed.
mapfile -t missing < <(
  dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$NF == "installed" { print $1 }' | sort -u |
    comm -13 - <(printf '%s\n' "${packages[@]}" | sort -u)
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

root=$(cd "$(dirname "$0")/.." && pwd)
node_kit="$root/scripts/node.sh"
# Node.js with npm for the front end: the machine's when it is new enough,
# else the pinned one that scripts/node.sh fetches (Debian 12's nodejs is
# too old for the locked build tools), which needs curl.
if ! sh "$node_kit" which >/dev/null 2>&1; then
  for p in curl ca-certificates; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || missing+=("$p")
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

sh "$node_kit" install
locked_npm="$root/frontend/scripts/ensure-node-modules.sh"
sh "$node_kit" run sh "$locked_npm" "$root/frontend"
# The official MCP SDK client that the agent server's tests talk to.
if [ "$group" = test ]; then
  sh "$node_kit" run sh "$locked_npm" "$root/tests/mcp-sdk-client"
fi
