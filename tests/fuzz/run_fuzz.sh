#!/usr/bin/env bash
# One fuzz target's CTest run, its log kept out of the console but for the figures.
#   run_fuzz.sh replay BINARY CORPUS MAX_LEN           every committed input once
#   run_fuzz.sh fuzz BINARY CORPUS MAX_LEN SECONDS     fuzz from a copy of the corpus
# A crash prints the fuzzer's report and the input in hex, and fails the test.
set -uo pipefail
mode=$1 bin=$2 corpus=$3 max_len=$4 seconds=${5:-0}
name=$(basename "$bin")
work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
inputs=$(find "$corpus" -type f | wc -l)

common=(-max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/"
        -print_final_stats=1)
if [ "$mode" = replay ]; then
    mapfile -t files < <(find "$corpus" -type f | sort)
    "$bin" "${common[@]}" -runs=1 "${files[@]}" >"$log" 2>&1
else
    mkdir "$work/corpus"
    cp "$corpus"/* "$work/corpus/"
    "$bin" "${common[@]}" -max_total_time="$seconds" "$work/corpus" >"$log" 2>&1
fi
rc=$?

if [ $rc -ne 0 ]; then
    tail -n 60 "$log"
    for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -f "$f" ] || continue
        echo "input $(basename "$f") ($(stat -c %s "$f") bytes):"
        od -An -tx1 -v "$f" | head -n 40
    done
    echo "$name $mode: FAILED (status $rc)"
    exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
if [ "$mode" = replay ]; then
    runs=$(grep -c '^Executed ' "$log")
    echo "$name replay: $inputs committed inputs, $runs executed, no failure"
else
    grown=$(find "$work/corpus" -type f | wc -l)
    grep -E '^Done [0-9]+ runs' "$log"
    echo "$name: $runs executions in $seconds s ($rate/s), corpus $inputs -> $grown inputs"
fi
