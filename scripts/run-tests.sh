#!/usr/bin/env bash
# Runs CTest for one build folder inside a throw-away desktop session
# (scripts/desktop-session.sh).
#   scripts/run-tests.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd); shift
exec "$(dirname "$0")/desktop-session.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
