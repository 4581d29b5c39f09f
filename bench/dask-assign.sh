#!/bin/bash
# brixomer.dask.assign (the price method, algo 1) on a local Dask cluster
# against brixomer.assign in one process, same customers, same run:
# probabilities of PRODUCTS (10) products generated inside the partitions
# (never one CSV), nAds ADS (3), maximum quantities a quarter of the
# customers or less. Prints per size the cluster's time, its largest
# worker's and the client's peak memory, one process's time and peak, and
# whether the assignment, total and bound are one process's.
#
#   bench/dask-assign.sh [BUILD_DIR]
# BUILD_DIR holds python/brixomer (default build). SIZES (default
# "1000000 10000000") customers, CHUNK customers per partition (250000),
# WORKERS (4) worker processes of THREADS (3) threads each (a partition's
# task releases the GIL). Above 3 GB: run it under
# flock on the machine's big-memory lock when the machine is shared.
# Installs python3-dask and python3-distributed when missing (as root).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench-lib.sh"
run_package_bench "$build" "$here/dask-assign.py"
