#!/bin/bash
# Whole-run AssignmentSolver benchmark through the runner: 100,000 customers x
# 30 products, 3 ads per customer, on tables from bench_AssignmentGen
# (maximum quantities at 80 % and 40 % of each product's demand), with the
# default settings (simple tabu search only). A second line runs one major
# iteration of the complex search, its phases held to 50 minor iterations
# (highLevelIteration=1 stopInnerLoop=50), on a table of a tenth as many
# customers (COMPLEX_CUSTOMERS, default CUSTOMERS / 10; 0 leaves it out).
# A third line runs the full complex search, five major iterations with
# intensification (highLevelIteration=5 intensification=1), on the first
# table (FULL_COMPLEX=0 leaves it out). The tight table never becomes
# feasible in the complex phases, so each runs to stopInnerLoop; the last
# two lines run the default and the full complex search on a loose table
# (the same customers, every maximum quantity times 3; LOOSE=0 leaves them
# out), whose phases end on their own. The lines after the table give each
# table's full-complex wall time over its default run's, from the same run
# of the script.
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

# table CUSTOMERS [loose]: generates (once) the tables of that many
# customers and sets $customers and $products; with "loose", the products'
# maximum quantities times 3.
table() {
    customers="$work/customers-${1}x${nProducts}.csv"
    products="$work/products-${1}x${nProducts}.csv"
    [ -s "$customers" ] && [ -s "$products" ] ||
        "$bin/bench_AssignmentGen" "$1" "$nProducts" "$nAds" "$customers" "$products" 12345
    if [ "${2:-}" = loose ]; then
        local tight=$products
        products="$work/products-${1}x${nProducts}-loose.csv"
        [ -s "$products" ] ||
            awk -F, 'NR == 1 { print; next } { printf "%s,%s,%d\n", $1, $2, 3 * $3 }' "$tight" >"$products"
    fi
}

printf '%-16s %-38s %10s %14s %16s %10s\n' "table" "settings" "wall [s]" "peak RSS [MB]" "total ER" "shown"
runs=("$nCustomers tight highLevelIteration=0")
[ "$complexCustomers" -gt 0 ] && runs+=("$complexCustomers tight highLevelIteration=1 stopInnerLoop=50")
[ "${FULL_COMPLEX:-1}" != 0 ] && runs+=("$nCustomers tight highLevelIteration=5 intensification=1")
if [ "${LOOSE:-1}" != 0 ]; then
    runs+=("$nCustomers loose highLevelIteration=0")
    [ "${FULL_COMPLEX:-1}" != 0 ] && runs+=("$nCustomers loose highLevelIteration=5 intensification=1")
fi
declare -A defaultWall fullWall
for run in "${runs[@]}"; do
    read -r size kind config <<<"$run"
    table "$size" "$kind"
    name="${size}-${kind}-${config//=/-}"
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
    label="${size}x${nProducts}"
    [ "$kind" = loose ] && label+=" loose"
    printf '%-16s %-38s %10s %14s %16s %10s\n' "$label" "$config" "$wall" "$rss" "$total" "$shown"
    [ "$size $config" = "$nCustomers highLevelIteration=0" ] && defaultWall[$kind]=$wall
    [ "$size $config" = "$nCustomers highLevelIteration=5 intensification=1" ] && fullWall[$kind]=$wall
    rm -f "$out"
done
for kind in tight loose; do
    if [ -n "${defaultWall[$kind]:-}" ] && [ -n "${fullWall[$kind]:-}" ]; then
        awk -v f="${fullWall[$kind]}" -v d="${defaultWall[$kind]}" -v t="${nCustomers}x${nProducts} $kind" 'BEGIN {
            printf "highLevelIteration=5 intensification=1 / default on %s: %.1f (target: at most 20)\n", t, f / d }'
    fi
done
echo "logs in $work"

# --- The price method (algo 1) beside the default schedule -------------------
# On the correlated instances (bench_AssignmentGen with a share: a rank-3
# customer x product factor plus noise, every quantity at 40 % or 80 % of its
# demand) of 2,000 x 12 and CUSTOMERS x PRODUCTS (PRICE_SIZES overrides the
# list), algo 0 and algo 1 in the same run. Per run: wall time, peak memory,
# total ER, ER / the bound that algo 1 logs; for instances of at most
# EXACT_CUSTOMERS customers (default 5000) also ER / the exact optimum from
# scipy.optimize.milp (Debian python3-scipy, installed when missing; each
# solve held to EXACT_SECONDS, default 300: "limit" marks the best found
# then). The last column is the time ratio algo 1 / algo 0.
priceSizes=${PRICE_SIZES:-"2000x12 ${nCustomers}x${nProducts}"}
exactCustomers=${EXACT_CUSTOMERS:-5000}
exactSeconds=${EXACT_SECONDS:-300}
python=/usr/bin/python3
if ! "$python" -c 'import scipy.optimize' 2>/dev/null; then
    apt-get install -y python3-scipy >/dev/null || { echo "cannot install python3-scipy" >&2; exit 2; }
fi

# priceRun CUSTOMERS PRODUCTS SHARE ALGO: runs one; sets $wall $rss $total
# and, for algo 1, $ratio (ER / bound, from the logged gap).
priceRun() {
    local size=$1 products=$2 share=$3 algo=$4
    local name="price-${size}x${products}-${share}-algo${algo}"
    local log="$work/$name.log" timing="$work/$name.time" out="$work/$name.out.csv"
    if ! /usr/bin/time -v -o "$timing" "$bin/brixrun" --action AssignmentSolver --setting primaryKey=id \
        --setting algo="$algo" --list "$(seq -s, -f 'P%g' 1 "$products")" --in 0="$pcustomers" \
        --in 1="$pproducts" --out 0="$out" 2>"$log"; then
        echo "run failed; log in $log" >&2
        exit 1
    fi
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
    total=$(awk -F, -v n="$products" 'NR > 1 { er += $(2 * n + 2) } END { printf "%.6f", er }' "$out")
    [ "$algo" = 1 ] && ratio=$(awk '/Upper bound: ER=/ { sub(/.*gap=/, ""); printf "%.8f", 1 - $1 / 100 }' "$log")
    rm -f "$out"
}

echo
printf '%-22s %-5s %10s %14s %18s %12s %12s %12s\n' "correlated table" "algo" "wall [s]" "peak RSS [MB]" \
    "total ER" "ER/bound" "ER/optimum" "time ratio"
for size in $priceSizes; do
    customers=${size%x*}
    products=${size#*x}
    for share in 0.4 0.8; do
        pcustomers="$work/correlated-${size}-${share}.csv"
        pproducts="$work/correlated-products-${size}-${share}.csv"
        [ -s "$pcustomers" ] && [ -s "$pproducts" ] ||
            "$bin/bench_AssignmentGen" "$customers" "$products" "$nAds" "$pcustomers" "$pproducts" 12345 "$share"
        optimum=""
        if [ "$customers" -le "$exactCustomers" ]; then
            read -r _ optimum kind _ < <("$python" "$(dirname "$0")/assignment-optimum.py" "$pcustomers" \
                "$pproducts" "$nAds" "$exactSeconds")
        fi
        priceRun "$customers" "$products" "$share" 1
        wall1=$wall rss1=$rss total1=$total ratio1=$ratio
        priceRun "$customers" "$products" "$share" 0
        bound=$(awk -v t="$total1" -v r="$ratio1" 'BEGIN { printf "%.6f", t / r }')
        for algo in 0 1; do
            if [ "$algo" = 1 ]; then wall=$wall1 rss=$rss1 total=$total1; fi
            vsBound=$(awk -v t="$total" -v b="$bound" 'BEGIN { printf "%.7f", t / b }')
            vsOptimum="-"
            [ -n "$optimum" ] && vsOptimum=$(awk -v t="$total" -v o="$optimum" -v k="$kind" \
                'BEGIN { printf "%.7f%s", t / o, k == "exact" ? "" : "*" }')
            timeRatio="-"
            [ "$algo" = 1 ] && timeRatio=$(awk -v a="$wall1" -v b="$wall0" 'BEGIN { printf "%.2f", a / b }')
            [ "$algo" = 0 ] && wall0=$wall
            printf '%-22s %-5s %10s %14s %18s %12s %12s %12s\n' "${size} at ${share}" "$algo" "$wall" "$rss" \
                "$total" "$vsBound" "$vsOptimum" "$timeRatio"
        done
    done
done
echo "(* the MIP solver's best at its time limit, not a proven optimum)"
