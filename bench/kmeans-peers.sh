#!/bin/bash
# k-means kernels beside the machine's peak and against scikit-learn, in one
# run on the same rows.
#
# 1. bench_KernelRates: a fused multiply-add loop's GFLOP/s (the peak, one
#    thread and all), and the k-means search through the center blocks and
#    through one SquaredEuclidean call per pair, as GFLOP/s and as a share of
#    that peak (3 operations per pair and variable), at 16 and 8 variables.
# 2. Whole k-means runs through brixrun (smart centers, K 1000, nIter 50, all
#    threads) on the Gaussian-mixture tables of bench_KnnGen (seed 12345;
#    SHAPES, default "200000 16;1000000 8"), and scikit-learn's KMeans
#    (init k-means++, n_init 1, max_iter 50, all threads) on the same rows,
#    the table held in memory: brixrun's wall time (reading and writing the
#    files included), its k-means time (from the first seeding line to the
#    last iteration line), the median iteration and the rate that iteration
#    stands for (3 * rows * K * variables operations, the search of every
#    center, in GFLOP/s), then scikit-learn's fit time and iterations, and the
#    ratios scikit-learn / brixrun (above 1: brixrun faster).
# Installs python3-sklearn and python3-numpy when missing (as root).
#
#   bench/kmeans-peers.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds brixrun, the plug-in, bench_KnnGen and bench_KernelRates
# (default build/bin); WORK_DIR keeps the tables (default /tmp/kmeans-peers).
# THREADS sets brixrun's and scikit-learn's thread count (default: nproc).
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/kmeans-peers}
shapes=${SHAPES:-"200000 16;1000000 8"}
mkdir -p "$work"
source "$(dirname "$0")/bench-lib.sh"
require_programs "$bin" brixrun bench_KnnGen bench_KernelRates
require_debian_packages python3-sklearn python3-numpy
python=/usr/bin/python3
cores=${THREADS:-$(nproc)}
K=1000

echo "== kernel rates ($cores threads)"
OMP_NUM_THREADS=$cores "$bin/bench_KernelRates" 60000 1000 16
OMP_NUM_THREADS=$cores "$bin/bench_KernelRates" 60000 1000 8 | grep -v '^peak'

echo
echo "== k-means, smart centers, K $K, nIter 50, $cores threads, against scikit-learn on the same rows"
printf '%-12s %9s %9s %9s %9s %10s %7s %9s %9s\n' "table" "wall[s]" "kmeans[s]" "s/iter" "GFLOP/s" \
    "sklearn[s]" "iters" "wall x" "kmeans x"
IFS=';' read -ra list <<<"$shapes"
for shape in "${list[@]}"; do
    read -r rows vars <<<"$shape"
    t="$work/mixture-${rows}x${vars}.csv"
    [ -s "$t" ] || "$bin/bench_KnnGen" "$rows" "$vars" "$t" 12345 >/dev/null
    names=$(seq -s, -f 'v%g' 1 "$vars")
    log="$work/brixrun-${rows}x${vars}.log"
    start=$EPOCHREALTIME
    "$bin/brixrun" --verbose --action DatasetReduction --setting primaryKey=id --setting algo=2 \
        --setting newSize=$K --setting ncpu="$cores" --list "$names" --in 0="$t" \
        --out 0="$work/out-${rows}x${vars}.csv" 2> >(stamp >"$log")
    wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    sleep 0.2 # let the stamping filter finish the log
    rm -f "$work/out-${rows}x${vars}.csv"
    read -r kmeans perIter < <(awk '
        /Starting Smart Centers \(Global Retry=0\)/ && !a { a = $1 }
        /Starting k-Means/ { last = $1 }
        /K-Means Iteration=/ { d[n++] = $1 - last; last = $1; e = $1 }
        END { for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
              printf "%.3f %.4f\n", e - a, n ? d[int(n / 2)] : 0 }' "$log")
    rate=$(awk -v r="$rows" -v k=$K -v v="$vars" -v s="$perIter" 'BEGIN { if (s > 0) printf "%.0f", 3 * r * k * v / s / 1e9; else print "-" }')
    read -r peer peerIters < <(OMP_NUM_THREADS=$cores "$python" - "$t" "$vars" $K <<'PY'
import sys, time
import numpy as np
from sklearn.cluster import KMeans
table, nVars, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = np.loadtxt(table, delimiter=",", skiprows=1, usecols=range(1, nVars + 1), dtype=np.float32)
start = time.perf_counter()
model = KMeans(n_clusters=k, init="k-means++", n_init=1, max_iter=50, random_state=1).fit(data)
print("%.2f %d" % (time.perf_counter() - start, model.n_iter_))
PY
)
    printf '%-12s %9s %9s %9s %9s %10s %7s %9s %9s\n' "${rows}x${vars}" "$wall" "$kmeans" "$perIter" "$rate" \
        "$peer" "$peerIters" "$(awk -v a="$peer" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$peer" -v b="$kmeans" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
done
