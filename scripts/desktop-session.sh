#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: a fresh HOME and
# unlocked keyring, a virtual X display, a private D-Bus session bus (so no
# daemon outlives the run) and a null sound device for media.
#   scripts/desktop-session.sh COMMAND [ARGUMENTS...]
# Paths given to the command must not depend on HOME.
set -euo pipefail
# Two statements: one export expands every value before setting any, so the
# folders would land in the caller's HOME (shared by every run: the keyring
# of one run was then seen by another).
export HOME=$(mktemp -d)
export XDG_DATA_HOME="$HOME/data" XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
# GStreamer's automatic sinks would also try a JACK server: its client library
# keeps a lock in /dev/shm that a web process killed while opening it leaves
# held for good, and every later media element then hangs its page. JACK is
# ranked out, so sound goes to the null device.
export GST_PLUGIN_FEATURE_RANK="jackaudiosink:NONE,jackaudiosrc:NONE${GST_PLUGIN_FEATURE_RANK:+,$GST_PLUGIN_FEATURE_RANK}"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"
trap 'rm -rf "$HOME"' EXIT
xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- sh -c '
  echo -n pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
