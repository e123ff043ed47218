#!/bin/bash
# Builds the benchmarks that the performance goals are judged by and runs
# them one after the other, so that their figures come from one run on one
# machine: the colour finishing pass against its floor and a plain
# re-encode, a large live-preview frame, the JSON writer against
# nlohmann-json, the engine supervisor at a real engine's pace, the program's start-up (the studio's
# own first screen, the first paint beside it) and the private memory of
# the whole program 12 s after start, against a bare WebKitGTK window (in a
# throw-away desktop session), and unpacking an engine archive and 100,000
# tiny files against bsdtar (wall, CPU and peak memory), and a checked
# 2 GiB model download against curl + openssl dgst (with the download
# queue's cost per file), and the models-folder move (also a mixed tree
# between two volumes of its own) against cp -a + sync + rm and mv.
# The agent server's health and MCP tools/list against an anchor on the
# same HTTP server sending the same bytes. The subject pre-blur's painting
# of a 1080p frame in the real window.
#
#   scripts/bench-performance.sh [build folder, default build]
#
# A quiet machine gives steady figures; under load the ratios spread.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
targets=(bench_color_pass bench_preview bench_json bench_engine_stream bench_startup bench_unzip bench_download bench_move bench_agent bench_preblur)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

run() {
  echo
  echo "== $*"
  "$@"
}
run "$build/bench/color_pass/bench_color_pass" 5
run "$build/bench/preview/bench_preview"
run "$build/bench/json/bench_json"
run "$build/bench/engine_stream/bench_engine_stream" 0 0 paced
run scripts/desktop-session.sh "$PWD/$build/bench/startup/bench_startup"
run "$build/bench/unzip/bench_unzip" --rounds 5
run "$build/bench/download/bench_download" 2048 "" 3
run "$build/bench/move/bench_move" --rounds 3
run "$build/bench/agent/bench_agent" 1 5
run scripts/desktop-session.sh "$PWD/$build/bench/preblur/bench_preblur"
