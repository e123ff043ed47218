#!/bin/bash
# Starts the back end (the command runner of build dir $1) with its agent
# server on a free port and a throw-away home, then lets four SDK clients
# poll it every 1, 2, 3 and 5 s for a minute (poll.mjs); prints their
# reports. Needs `npm ci` in this folder first.
#   tests/mcp-sdk-client/poll-demo.sh build [seconds, default 60]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $runner $holder 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkfifo "$work/in"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
tail -f /dev/null > "$work/in" & holder=$!
"$build/tools/command-runner/command-runner" < "$work/in" > "$work/out" 2> "$work/err" & runner=$!
{
  echo '{"id":1,"cmd":"start_agent_server","args":{"port":'"$port"'}}'
  echo '{"id":2,"cmd":"get_agent_api_token","args":{}}'
} > "$work/in"
for _ in $(seq 50); do grep -q '"id":2' "$work/out" && break; sleep 0.1; done
token=$(grep -o '"id":2,"ok":"[^"]*"' "$work/out" | sed 's/.*"ok":"//; s/"$//')
cd "$here"
for pace in 1 2 3 5; do
  ZORVANE_MCP_URL="http://127.0.0.1:$port/mcp" ZORVANE_MCP_TOKEN="$token" \
    sh "$here/../../scripts/node.sh" run node poll.mjs "$pace" "$seconds" &
done
wait $(jobs -p | grep -v -e "^$runner\$" -e "^$holder\$")
