#!/bin/bash
# Whole-run KNN benchmark through the runner: default settings (k = 10), on
# Gaussian-mixture tables of 1,000,000 rows x 8 variables and 200,000 rows x
# 16 variables, once on one thread (ncpu=1) and once on all cores.
#
# Reports per run the wall time and the peak memory (maximum resident set
# size) from /usr/bin/time -v, and the neighbour-list time: from the log line
# "Starting Distance Computations" to "Potential=...", both stamped as they
# arrive on the runner's standard error.
#
#   bench/knn-bench.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds brixrun, the plug-in and bench_KnnGen (default build/bin);
# WORK_DIR keeps the generated tables between runs (default /tmp/knn-bench).
# SHAPES (default "1000000x8 200000x16") and THREADS (default "all 1") pick
# a part of the runs; BRIXRUN names another runner program (a copy beside
# its plug-in).
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/knn-bench}
mkdir -p "$work"
source "$(dirname "$0")/bench-lib.sh"
require_programs "$bin" brixrun bench_KnnGen
runner=${BRIXRUN:-$bin/brixrun}

cores=$(nproc)
shapes=${SHAPES:-1000000x8 200000x16}
threadCounts=${THREADS:-all 1}
printf '%-16s %7s %10s %14s %12s\n' "table" "threads" "wall [s]" "peak RSS [MB]" "lists [s]"
for shape in $shapes; do
    rows=${shape%x*}
    vars=${shape#*x}
    table="$work/knn-${rows}x${vars}.csv"
    [ -s "$table" ] || "$bin/bench_KnnGen" "$rows" "$vars" "$table" 12345
    list=$(seq -s, -f 'v%g' 1 "$vars")
    for threads in $threadCounts; do
        [ "$threads" = all ] && threads=$cores
        ncpu=()
        [ "$threads" = 1 ] && ncpu=(--setting ncpu=1)
        log="$work/knn-${rows}x${vars}-t${threads}.log"
        timing="$work/knn-${rows}x${vars}-t${threads}.time"
        out="$work/knn-${rows}x${vars}-t${threads}.out.csv"
        if ! /usr/bin/time -v -o "$timing" "$runner" --action KNN --setting primaryKey=id \
            "${ncpu[@]}" --list "$list" --in 0="$table" --out 0="$out" 2> >(stamp >"$log"); then
            echo "run failed; log in $log" >&2
            exit 1
        fi
        sleep 0.2 # let the stamping filter finish the log
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
        rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
        lists=$(awk '/Starting Distance Computations/ { a = $1 } /Potential=/ { b = $1 }
            END { if (a && b) printf "%.2f", b - a; else printf "-" }' "$log")
        printf '%-16s %7s %10s %14s %12s\n' "${rows}x${vars}" "$threads" "$wall" "$rss" "$lists"
        rm -f "$out"
    done
done
