#!/usr/bin/env bash
# Lists every include line of src/ and tools/ that goes up the layer table
# of docs/architecture.md, or sideways between two folders of one layer, and
# fails when there is one. Folders of one layer stay independent of each
# other: when one needs another, it moves a layer up in the table (here and
# in docs/architecture.md). A folder missing from the table fails too, so
# the table stays complete.
#   scripts/check-layers.sh [REPO_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Layer of each folder of src/, bottom first ("main" is src/main.cpp).
declare -A layer=(
  [base]=1
  [runtime]=2 [zip]=2
  [json]=3
  [platform]=4
  [config]=5 [net]=5
  [handles]=6 [catalog]=6
  [system]=7
  [models]=8
  [engine]=9 [media]=9
  [queue]=10
  [downloads]=11 [installer]=11 [updater]=11 [relocation]=11 [agent]=11 [copilot]=11
  [app]=12
  [shell]=13
  [main]=14 [tools]=14
)

folder_of() {  # src/queue/runner.cpp -> queue; tools/x/main.cpp -> tools
  case "$1" in
    src/main.cpp) echo main ;;
    src/*/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    tools/*) echo tools ;;
  esac
}

violations=0
report() { echo "$1"; violations=$((violations + 1)); }

while IFS= read -r file; do
  from=$(folder_of "$file")
  [[ -n $from ]] || continue
  if [[ -z ${layer[$from]:-} ]]; then
    report "$file: folder '$from' is not in the layer table (scripts/check-layers.sh, docs/architecture.md)"
    continue
  fi
  while IFS=: read -r line include; do
    to=${include#*\"}; to=${to%%/*}
    [[ $to == "$from" || -z ${layer[$to]:-} ]] && continue  # own folder, or not one of src/
    if (( layer[$to] > layer[$from] )); then
      report "$file:$line: $from (layer ${layer[$from]}) includes ${include#*#include } from $to (layer ${layer[$to]}), above it"
    elif (( layer[$to] == layer[$from] )); then
      report "$file:$line: $from includes ${include#*#include } from $to, beside it in layer ${layer[$to]}"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard 'src/*' 'tools/*' | grep -E '\.(h|hpp|cpp|cc)$')

if (( violations > 0 )); then
  echo "check-layers: $violations include line(s) against the layer table" >&2
  exit 1
fi
echo "check-layers: every include follows the layer table"
