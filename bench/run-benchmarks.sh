#!/bin/bash
# Runs every benchmark of the project, one after the other (make bench).
# The whole-run scripts generate their tables once in /tmp and take long at
# their full sizes (minutes for the kernels, much longer on one thread); each
# script's header tells how to choose smaller sizes or fewer runs.
#   bench/run-benchmarks.sh BIN_DIR [NAME...]
# NAME: distance, neighbours, assignment-search, assignment, knn, knn-peers,
# reduction, kmeans-peers, csv-io
# (default: all, in that order).
set -uo pipefail

bin=${1:-build/bin}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(distance neighbours assignment-search assignment knn knn-peers reduction kmeans-peers csv-io)

status=0
for name in "${names[@]}"; do
    echo "== $name"
    case $name in
    distance) "$bin/bench_DistanceBench" ;;
    neighbours) "$bin/bench_NeighbourListsBench" ;;
    assignment-search) "$bin/bench_AssignmentSearchBench" ;;
    assignment) "$here/assignment-bench.sh" "$bin" ;;
    knn) "$here/knn-bench.sh" "$bin" ;;
    knn-peers) "$here/knn-peers.sh" "$bin" ;;
    reduction) "$here/reduction-bench.sh" "$bin" ;;
    kmeans-peers) "$here/kmeans-peers.sh" "$bin" ;;
    csv-io) "$here/csv-io.sh" "$bin" ;;
    *) echo "unknown benchmark '$name'" >&2; status=2; continue ;;
    esac || status=1
    echo
done
exit $status
