#!/usr/bin/env bash
# Fails when a file of src/ or sim/ includes a file of a folder on its own
# floor or above (other than its own folder). The floors are the table of
# README.md's "Source layout"; a folder missing from it fails too.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor
while IFS='|' read -r _ n folder _; do
    n=${n//[[:space:]]/}
    folder=${folder//[[:space:]\`]/}
    [[ $n =~ ^[0-9]+$ ]] && floor[${folder%/}]=$n
done < <(sed -n '/^## Source layout/,/^## /p' README.md | grep '^| *[0-9]')

# The folder of a source file, as the table names it: "src/NAME" or "sim".
folder_of() {
    case $1 in
        src/*) local rest=${1#src/}; echo "src/${rest%%/*}" ;;
        *) echo "${1%%/*}" ;;
    esac
}

failed=0
while IFS= read -r file; do
    own=$(folder_of "$file")
    if [[ -z ${floor[$own]:-} ]]; then
        echo "check-layers: $file: folder $own/ has no floor in README.md's source layout"
        failed=1
        continue
    fi
    while IFS= read -r line; do
        target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
        [[ $target == */* ]] || continue  # a file of the same folder
        dir=${target%%/*}
        if [[ -n ${floor[src/$dir]:-} ]]; then to="src/$dir"; else to=$dir; fi
        [[ $to == "$own" ]] && continue
        if [[ -z ${floor[$to]:-} ]]; then
            echo "check-layers: $file: includes \"$target\" of $to/, which has no floor"
            failed=1
        elif (( floor[$to] >= floor[$own] )); then
            echo "check-layers: $file: includes \"$target\": $to/ (floor ${floor[$to]}) is not below $own/ (floor ${floor[$own]})"
            failed=1
        fi
    done < <(grep -E '^#include "' "$file" || true)
done < <(find src sim -name '*.h' -o -name '*.cc' | sort)

if (( failed )); then
    exit 1
fi
echo "check-layers: every include goes to its own folder or a lower floor"
