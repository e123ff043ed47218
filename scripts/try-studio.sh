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
#                                     one it starts under Xvfb)
#   scripts/try-studio.sh --headless  the command runner instead: JSON
#                                     requests on standard input, answers
#                                     and events on standard output
#
# BUILD names the build folder (default: build; built first when missing).
# The temporary home is removed at the end unless KEEP=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD:-$root/build}" 2>/dev/null && pwd || true)
if [ -z "$build" ] || [ ! -x "$build/zorvane-ai-studio" ] || [ ! -x "$build/tools/studio-layout/studio-layout" ]; then
  make -C "$root" build >&2
  build=$(cd "${BUILD:-$root/build}" && pwd)
fi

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

if [ "${1:-}" = --headless ]; then
  echo "command runner on a studio in $home: one JSON request per line, for example" >&2
  echo '  {"id":1,"cmd":"submit_render_job","args":{"input":{"mode":"h3_image","prompt":"a lighthouse at dusk","width":512,"height":512,"durationSecs":1,"refs":[],"loras":[],"proModeOverride":false}}}' >&2
  "$build/tools/command-runner/command-runner"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/zorvane-ai-studio"
else
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$home/.asoundrc"
  echo "no display: starting under Xvfb (screen :99 unless XVFB_ARGS says otherwise)" >&2
  xvfb-run ${XVFB_ARGS:--n 99} -s "-screen 0 1400x900x24" dbus-run-session -- "$build/zorvane-ai-studio"
fi
