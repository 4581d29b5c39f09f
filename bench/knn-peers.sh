#!/bin/bash
# KNN against its peers in one run: brixrun with algo 0 (pivot index,
# defaults) and algo 1 (exact), hnswlib (M 16, ef 50 and 200) and
# scikit-learn's kd-tree on two Gaussian-mixture tables (200,000 x 16 and
# 1,000,000 x 8, 50 clusters), and brixrun against scikit-learn's haversine
# ball tree (queried on all cores, row chunks over processes) on a
# great-circle table of 100,000 rows on both hemispheres and across the
# antimeridian (distance kind 4). k = 10, all cores.
#
# Prints per table and method the time, the recall@10 against the exact lists
# and the time's ratio to the reference peer (hnswlib at ef 50; the ball tree
# for the great-circle table). brixrun's time is that of its neighbour lists
# (log "Starting Distance Computations" to "Potential=": for algo 1 the tree
# build included, for algo 0 without the pivot index built before it); the
# whole run's wall time, CSV reading and writing included, is shown beside
# it. The peers' times are index build plus all-rows queries, the table held
# in memory. A neighbour counts for the recall when it is no farther than the
# exact 10th: the exact lists are scikit-learn's kd-tree for the mixture
# tables, brixrun algo 1 for the great-circle table (the project's Earth
# distance, whose radius follows the latitude, is no peer's), checked by a
# brute force on sample rows.
#
#   bench/knn-peers.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds brixrun, the plug-in and bench_KnnGen (default build/bin);
# WORK_DIR keeps the generated tables between runs (default /tmp/knn-peers).
# TABLES (default "200000x16 1000000x8 globe100000") picks a part; REPEATS
# (default 3) is the number of timed runs of each method, whose median is
# shown (the recall is that of the last run); ALGOS (default "0 1") the
# brixrun algorithms. Installs
# the Debian packages python3-hnswlib, python3-sklearn and python3-numpy
# when missing (as root).
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/knn-peers}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
source "$here/bench-lib.sh"
require_programs "$bin" brixrun bench_KnnGen
python=/usr/bin/python3

missing=""
for p in python3-hnswlib python3-sklearn python3-numpy; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing Debian packages; run as root: apt-get install -y$missing" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null ||
        { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null; }
fi

threads=$(nproc)
tables=${TABLES:-200000x16 1000000x8 globe100000}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

repeats=${REPEATS:-3}
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run_brixrun TABLE LIST KIND ALGO OUT: prints "lists_seconds wall_seconds",
# the medians of the repeated runs.
run_brixrun() {
    local table=$1 list=$2 kind=$3 algo=$4 out=$5 log=$5.log start end i lists="" walls=""
    local settings=(--setting primaryKey=id)
    [ "$kind" = 0 ] || settings+=(--setting distanceDefinition="$kind")
    [ "$algo" = 0 ] || settings+=(--setting algo="$algo")
    for ((i = 0; i < repeats; ++i)); do
        start=$EPOCHREALTIME
        "$bin/brixrun" --action KNN "${settings[@]}" --list "$list" --in 0="$table" --out 0="$out" \
            2> >(stamp >"$log")
        end=$EPOCHREALTIME
        sleep 0.2 # let the stamping filter finish the log
        read -r t w < <(awk -v s="$start" -v e="$end" '/Starting Distance Computations/ { a = $1 }
            /Potential=/ { b = $1 } END { printf "%.3f %.3f\n", b - a, e - s }' "$log")
        lists="$lists $t"
        walls="$walls $w"
    done
    echo "$(echo $lists | median) $(echo $walls | median)"
}

printf '%-14s %-28s %10s %10s %10s %8s\n' table method "time [s]" "wall [s]" "recall@10" ratio
for name in $tables; do
    case $name in
    globe*)
        rows=${name#globe}
        vars=2
        kind=4
        peerKind=earth
        list=lat,lon
        table="$work/globe-$rows.csv"
        [ -s "$table" ] || "$python" "$here/knn-peers.py" globe "$rows" "$table"
        ;;
    *)
        rows=${name%x*}
        vars=${name#*x}
        kind=0
        peerKind=euclid
        list=$(seq -s, -f 'v%g' 1 "$vars")
        table="$work/mixture-${rows}x${vars}.csv"
        [ -s "$table" ] || "$bin/bench_KnnGen" "$rows" "$vars" "$table" 12345
        ;;
    esac
    declare -A time=() wall=() file=()
    for algo in ${ALGOS:-0 1}; do
        read -r t w < <(run_brixrun "$table" "$list" "$kind" "$algo" "$table.algo$algo.csv")
        time[brixrun_algo$algo]=$t
        wall[brixrun_algo$algo]=$w
        file[brixrun_algo$algo]=$table.algo$algo.csv
    done
    while read -r peer t; do
        time[$peer]=$t
        wall[$peer]=-
    done < <("$python" "$here/knn-peers.py" peers "$table" "$vars" "$peerKind" "$threads" "$repeats")
    if [ "$peerKind" = euclid ]; then
        reference=hnswlib_M16_ef50
        exact=$table.kdtree.npy
        file[hnswlib_M16_ef50]=$table.hnsw50.npy
        file[hnswlib_M16_ef200]=$table.hnsw200.npy
        file[sklearn_kd_tree]=$table.kdtree.npy
    else
        reference=sklearn_ball_tree_haversine
        exact=$table.algo1.csv
        file[sklearn_ball_tree_haversine]=$table.balltree.npy
        "$python" "$here/knn-peers.py" check "$table" "$vars" "$peerKind" "$exact" | sed 's/^/# /'
    fi
    declare -A recall=()
    while read -r f r; do recall[$f]=$r; done < <("$python" "$here/knn-peers.py" recall "$table" "$vars" \
        "$peerKind" "$exact" "${file[@]}")
    for method in "${!time[@]}"; do
        ratio=$(awk -v a="${time[$method]}" -v b="${time[$reference]}" 'BEGIN { printf "%.2f", a / b }')
        printf '%-14s %-28s %10s %10s %10s %8s\n' "$name" "$method" "${time[$method]}" "${wall[$method]}" \
            "${recall[$(basename "${file[$method]}")]:--}" "$ratio"
    done | sort -k2
    unset time wall file recall
done
