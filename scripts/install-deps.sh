#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test,
# skipping what is already there, then the front end's npm packages.
set -euo pipefail

packages=(
  # toolchain and tests
  build-essential cmake pkg-config git libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  # `make format` (the pinned formatter)
  clang-format-16
  # libraries of the core and the shell
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev
  libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev libssl-dev libsodium-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libstb-dev uuid-dev
  # benchmark reference only
  nlohmann-json3-dev aria2
  # media, headless desktop, keyring and browser tests
  ffmpeg xvfb xauth dbus dbus-x11 webkit2gtk-driver gnome-keyring
  # keys typed into the native file dialogs of the window tests
  xdotool
  # H.264 decoding for the web view's media player (the engine writes mp4)
  gstreamer1.0-libav
  imagemagick minisign zstd xz-utils
  # load generator of the agent server benchmark
  wrk
  # Deflate64 archives for the ZIP reader's tests; bsdtar and unzip are the
  # references of bench/unzip
  7zip libarchive-tools unzip
  # fonts with Thai and Latin glyphs
  fonts-thai-tlwg fonts-noto-core fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Node.js with npm: any install that provides both commands will do (the
# machine image may carry a newer build than Debian's).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/frontend/package.json" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The official MCP SDK client that the agent server's tests talk to.
if [ -f "$root/tests/mcp-sdk-client/package.json" ]; then
  (cd "$root/tests/mcp-sdk-client" && npm ci --no-audit --no-fund --loglevel=error)
fi
