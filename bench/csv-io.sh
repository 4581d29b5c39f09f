#!/bin/bash
# CSV reading and writing through the runner, in MB/s: whole KNN runs on a
# 1,000,000 x 8 Gaussian-mixture table (85 MB), whose reading phase is the
# table read into the action's rows and whose writing phase is the
# neighbour lists written out (about 270 MB with k = 10).
#
# Each run's --summary gives the seconds of its phases "reading" (from the
# start until the action's first computing phase) and "writing" (the result
# rows, the file's sync and rename included); MB/s is the input's size over
# the first, the output's size over the second (MB = 10^6 bytes). Medians of
# REPEATS runs (default 5).
#
#   bench/csv-io.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds brixrun, the plug-in and bench_KnnGen (default build/bin);
# WORK_DIR keeps the generated table between runs (default /tmp/csv-io-bench).
# BEFORE_BIN names the folder of another build's brixrun (beside its plug-in),
# e.g. of the starting commit: both are then run in turns, in one run of
# this script, and the table shows them side by side with the ratio
# (above 1: BIN_DIR's brixrun is faster). ROWS (default 1000000) sets the
# table's size.
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/csv-io-bench}
mkdir -p "$work"
source "$(dirname "$0")/bench-lib.sh"
require_programs "$bin" brixrun bench_KnnGen
repeats=${REPEATS:-5}
rows=${ROWS:-1000000}
table="$work/csv-io-${rows}x8.csv"
[ -s "$table" ] || "$bin/bench_KnnGen" "$rows" 8 "$table" 12345
list=$(seq -s, -f 'v%g' 1 8)

runners=("$bin/brixrun")
names=(this)
if [ -n "${BEFORE_BIN:-}" ]; then
    [ -x "$BEFORE_BIN/brixrun" ] || { echo "no brixrun in BEFORE_BIN=$BEFORE_BIN" >&2; exit 2; }
    runners+=("$BEFORE_BIN/brixrun")
    names+=(before)
fi

# run NAME RUNNER ARGS...: one run; appends "name reading writing inBytes outBytes".
run() {
    local name=$1 runner=$2
    shift 2
    local out="$work/out-$name.csv" summary="$work/summary-$name.json"
    if ! "$runner" --quiet --action KNN --setting primaryKey=id --list "$list" "$@" --in 0="$table" \
        --out 0="$out" --summary "$summary" 2>"$work/log-$name.txt"; then
        echo "run failed; log in $work/log-$name.txt" >&2
        exit 1
    fi
    /usr/bin/python3 -c '
import json, os, sys
phases = {p["phase"]: p["seconds"] for p in json.load(open(sys.argv[2]))["seconds"]["phases"]}
print(sys.argv[1], phases.get("reading", 0), phases.get("writing", 0), os.path.getsize(sys.argv[3]), os.path.getsize(sys.argv[4]))
' "$name" "$summary" "$table" "$out" >>"$work/results.txt"
    rm -f "$out"
}

for shape in "lists algo=1" "long longFormat=1 neighbourKeys=1"; do
    label=${shape%% *}
    settings=()
    for s in ${shape#* }; do settings+=(--setting "$s"); done
    : >"$work/results.txt"
    for ((i = 0; i < repeats; ++i))
    do
        for j in "${!runners[@]}"; do run "${names[$j]}" "${runners[$j]}" "${settings[@]}"; done
    done
    /usr/bin/python3 -c '
import statistics, sys
label, repeats = sys.argv[1], sys.argv[2]
rows = [line.split() for line in open(sys.argv[3])]
order = []
for r in rows:
    if r[0] not in order: order.append(r[0])
stats = {}
for name in order:
    mine = [r for r in rows if r[0] == name]
    read = statistics.median(float(r[1]) for r in mine)
    write = statistics.median(float(r[2]) for r in mine)
    stats[name] = (read, write, int(mine[0][3]) / 1e6, int(mine[0][4]) / 1e6)
print(f"KNN {label}: {stats[order[0]][2]:.0f} MB read, {stats[order[0]][3]:.0f} MB written; medians of {repeats} runs")
print("%8s %9s %10s %10s %11s" % ("brixrun", "read [s]", "read MB/s", "write [s]", "write MB/s"))
for name in order:
    read, write, inMb, outMb = stats[name]
    print(f"{name:>8} {read:9.3f} {inMb / read:10.0f} {write:10.3f} {outMb / write:11.0f}")
if "before" in stats:
    b, t = stats["before"], stats["this"]
    print("%8s %9s %10.2f %10s %11.2f   (before / this seconds: above 1, this is faster)" % ("ratio", "", b[0] / t[0], "", b[1] / t[1]))
' "$label" "$repeats" "$work/results.txt"
    echo
done
