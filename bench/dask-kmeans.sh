#!/bin/bash
# brixomer.dask.segment (k-means, random and smart centers) on a local Dask
# cluster against brixomer.segment in one process, same rows, same run: rows
# of 8 variables generated inside the partitions (never one CSV), the
# partitions on the row blocks of THREADS (12) threads, so that the two
# sides must give the same bits. Prints per method and size the cluster's
# time, its largest worker's and the client's peak memory, one process's
# time and peak, and whether segments, distances, centers, potential and
# iterations are one process's.
#
#   bench/dask-kmeans.sh [BUILD_DIR]
# BUILD_DIR holds python/brixomer (default build). SIZES (default
# "1000000 4000000") rows, METHODS ("kmeans kmeans-smart"), CENTERS (100),
# ITERATIONS (20), WORKERS (4) worker processes sharing THREADS threads.
# Above 3 GB: run it under flock on the machine's big-memory lock when the
# machine is shared. Installs python3-dask and python3-distributed when
# missing (as root).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench-lib.sh"
run_package_bench "$build" "$here/dask-kmeans.py"
