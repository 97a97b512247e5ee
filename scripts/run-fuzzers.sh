#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a short while each.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
for target in $(find "$build" -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=("$root"/tests/fuzz/"$name")
  [[ -d "${seeds[0]:-}" ]] && cp -r "${seeds[0]}"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -40 "$corpus.log"; status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
