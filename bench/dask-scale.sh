#!/bin/bash
# brixomer.dask.knn (exact lists) on a local Dask cluster against one
# process, same rows in the same run: 8-variable Gaussian-mixture rows
# generated inside the partitions (never one CSV), k 10. Prints per size the
# cluster's time (lists computed and held on the workers) and its growth
# from the first size, the largest worker's peak memory, the time to bring
# the lists to the client, and one process's time, peak and whether its
# lists are the cluster's (one process only up to SINGLE_MAX rows). A 10M
# run needs about 8 GB: wrap it in flock on a shared machine.
#
#   bench/dask-scale.sh [BUILD_DIR]
# BUILD_DIR holds python/brixomer (default build). SIZES (default
# "1000000 4000000 10000000"), CHUNK rows per partition (default 1000000),
# WORKERS (4) worker processes of THREADS (3) threads each, SINGLE_MAX
# (10000000). Installs python3-dask and python3-distributed when missing (as
# root).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench-lib.sh"
run_package_bench "$build" "$here/dask-scale.py"
