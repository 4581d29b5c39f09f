#!/bin/bash
# Whole-run AssignmentSolver benchmark through the runner: 100,000 customers x
# 30 products, 3 ads per customer, on tables from bench_AssignmentGen
# (maximum quantities at 80 % and 40 % of each product's demand), with the
# default settings (simple tabu search only). A second line runs one major
# iteration of the complex search, its phases held to 50 minor iterations
# (highLevelIteration=1 stopInnerLoop=50), on a table of a tenth as many
# customers (COMPLEX_CUSTOMERS, default CUSTOMERS / 10; 0 leaves it out).
#
# Reports per run the wall time and the peak memory (maximum resident set
# size) from /usr/bin/time -v, the total ER (sum of the result's "ER" column),
# and the customers shown nAds products.
#
#   bench/assignment-bench.sh [BIN_DIR] [WORK_DIR] [CUSTOMERS] [PRODUCTS] [COMPLEX_CUSTOMERS]
# BIN_DIR holds brixrun, the plug-in and bench_AssignmentGen (default
# build/bin); WORK_DIR keeps the generated tables between runs (default
# /tmp/assignment-bench).
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/assignment-bench}
nCustomers=${3:-100000}
nProducts=${4:-30}
complexCustomers=${5:-$((nCustomers / 10))}
nAds=3
mkdir -p "$work"
source "$(dirname "$0")/bench-lib.sh"
require_programs "$bin" brixrun bench_AssignmentGen

list=$(seq -s, -f 'P%g' 1 "$nProducts")

# table CUSTOMERS: generates (once) the tables of that many customers and
# sets $customers and $products.
table() {
    customers="$work/customers-${1}x${nProducts}.csv"
    products="$work/products-${1}x${nProducts}.csv"
    [ -s "$customers" ] && [ -s "$products" ] ||
        "$bin/bench_AssignmentGen" "$1" "$nProducts" "$nAds" "$customers" "$products" 12345
}

printf '%-14s %-38s %10s %14s %16s %10s\n' "table" "settings" "wall [s]" "peak RSS [MB]" "total ER" "shown"
runs=("$nCustomers highLevelIteration=0")
[ "$complexCustomers" -gt 0 ] && runs+=("$complexCustomers highLevelIteration=1 stopInnerLoop=50")
for run in "${runs[@]}"; do
    read -r size config <<<"$run"
    table "$size"
    name="${size}-${config//=/-}"
    name=${name// /_}
    settings=()
    for setting in $config; do settings+=(--setting "$setting"); done
    log="$work/assignment-$name.log"
    timing="$work/assignment-$name.time"
    out="$work/assignment-$name.out.csv"
    if ! /usr/bin/time -v -o "$timing" "$bin/brixrun" --action AssignmentSolver --setting primaryKey=id \
        "${settings[@]}" --list "$list" --in 0="$customers" --in 1="$products" --out 0="$out" 2>"$log"; then
        echo "run failed; log in $log" >&2
        exit 1
    fi
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
    # Columns: id, the products' flags, their ER_ values, ER, dropped products.
    read -r total shown < <(awk -F, -v n="$nProducts" -v ads="$nAds" 'NR > 1 {
        er += $(2 * n + 2); k = 0; for (i = 2; i <= n + 1; ++i) k += $i; if (k == ads) ++full }
        END { printf "%.2f %d\n", er, full }' "$out")
    printf '%-14s %-38s %10s %14s %16s %10s\n' "${size}x${nProducts}" "$config" "$wall" "$rss" "$total" "$shown"
    rm -f "$out"
done
echo "logs in $work"
