#!/usr/bin/env bash
# Tries the whole program without an NVIDIA GPU, model downloads or the real
# engine: lays out a studio in a fresh temporary home (the stand-in engine
# installed as the engine, stand-in files for every model, a fake RTX 4090
# through the stand-in NVIDIA management library, 64 GB of RAM) and starts
# the window on it. Renders then run through the stand-in engine, which
# makes real test videos and stills with ffmpeg, with live progress and
# preview pictures.
#
#   scripts/try-studio.sh             the window (needs a display; without
#                                     one it starts on a free virtual display
#                                     under Xvfb, where nobody sees it)
#   scripts/try-studio.sh --headless  the command runner instead: JSON
#                                     requests on standard input, answers
#                                     and events on standard output
#
# BUILD names a build folder to use as it is (built first when a program is
# missing); by default the folder "build" is brought up to date first.
# The temporary home is removed at the end unless KEEP=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
no_display="No display: run scripts/try-studio.sh from a desktop session, or try the studio without a window: scripts/try-studio.sh --headless"
headless=0
case "${1:-}" in
  --headless) headless=1 ;;
  "") ;;
  *) echo "usage: scripts/try-studio.sh [--headless]" >&2; exit 2 ;;
esac
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! command -v xvfb-run >/dev/null; then
  echo "$no_display" >&2
  exit 1
fi

# Builds what the studio runs (quick when nothing changed); a folder given
# in BUILD is used as it is unless something is missing.
build=${BUILD:-$root/build}
if [ -z "${BUILD:-}" ] || [ ! -x "$build/zorvane-ai-studio" ] || [ ! -x "$build/tools/command-runner/command-runner" ] ||
   [ ! -x "$build/tools/studio-layout/studio-layout" ] || [ ! -x "$build/tools/pellum-standin/pellum" ]; then
  make -s -C "$root" studio BUILD="$build" >&2
fi
build=$(cd "$build" && pwd)

home=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-try.XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$home"' EXIT; fi
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$build/tools/studio-layout/studio-layout" "$home/studio" "$build/tools/pellum-standin/pellum" >&2

# The machine: one RTX 4090 (24 GB, compute 8.9, driver 572.16, CUDA 12.8)
# and 64 GB of RAM, as the program's probes will read them.
export LD_LIBRARY_PATH="$build/tests/support/fake-nvml${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ZORVANE_FAKE_NVML=1 ZORVANE_FAKE_NVML_DRIVER=572.16 ZORVANE_FAKE_NVML_CUDA=12080 \
       ZORVANE_FAKE_NVML_DEVICES=1 ZORVANE_FAKE_NVML_GPU0_NAME="NVIDIA GeForce RTX 4090" \
       ZORVANE_FAKE_NVML_GPU0_VRAM_TOTAL_MB=24564 ZORVANE_FAKE_NVML_GPU0_VRAM_FREE_MB=23000 \
       ZORVANE_FAKE_NVML_GPU0_COMPUTE=8.9 ZORVANE_FAKE_NVML_GPU0_TEMP_C=45
printf 'MemTotal: 67108864 kB\nMemFree: 51200000 kB\nMemAvailable: 51200000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\nCommitLimit: 67108864 kB\nCommitted_AS: 15908864 kB\n' \
  > "$home/meminfo"
export ZORVANE_MEMINFO_PATH="$home/meminfo"

if [ "$headless" = 1 ]; then
  echo "command runner on a studio in $home: one JSON request per line, for example" >&2
  echo '  {"id":1,"cmd":"submit_render_job","args":{"input":{"mode":"h3_image","prompt":"a lighthouse at dusk","width":512,"height":512,"durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}}}' >&2
  "$build/tools/command-runner/command-runner"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/zorvane-ai-studio"
else
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
  echo "$no_display (starting the window on a virtual display instead, where nobody sees it)" >&2
  # The try-it home gets a keyring of its own, unlocked with a password made
  # for this run: nobody could answer a password prompt on the hidden display.
  if ! command -v gnome-keyring-daemon >/dev/null; then
    echo "try-studio: gnome-keyring is not installed, so the studio has no keyring (scripts/install-deps.sh test installs it)" >&2
  fi
  # The keyring's daemon is this session's child, and ends with it.
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- sh -c '
    keyring=
    if command -v gnome-keyring-daemon >/dev/null; then
      head -c 18 /dev/urandom | base64 | tr -d "\n" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
      keyring=$!
      gdbus wait --session --timeout 10 org.freedesktop.secrets >/dev/null 2>&1 || true
    fi
    status=0
    "$@" || status=$?
    [ -z "$keyring" ] || kill "$keyring" 2>/dev/null || true
    exit "$status"' sh "$build/zorvane-ai-studio"
fi
