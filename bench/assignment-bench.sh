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
#
# PARTS names the parts to run (default "schedule price"): schedule (the
# table above), price (algo 1 beside algo 0 on correlated tables), shapes
# (algo 1 beside algo 0 on 72 shapes) and scale (both algos from 100,000 to
# 10,000,000 customers); each part's comment below tells its settings.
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

parts=" ${PARTS:-schedule price} "
has_part() { [[ "$parts" == *" $1 "* ]]; }

if has_part schedule; then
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
fi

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
if has_part price; then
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
fi

# elapsed START: seconds since START (an $EPOCHREALTIME), to the millisecond.
elapsed() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f", e - s }'; }
# median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- Shapes: algo 1 beside the default schedule on every shape ---------------
# Customers SHAPE_CUSTOMERS (default 200 2000 20000) x products SHAPE_PRODUCTS
# (10 30 100 300) x nAds SHAPE_ADS (1 3 5), each on its tight table
# (bench_AssignmentGen's quantities, 80 % and 40 % of the demand) and its
# loose one (every quantity x 3). Per shape the median wall time of
# SHAPE_REPEATS (3) whole brixrun runs of algo 0 (the default settings) and
# of algo 1, their ratio, the ER of both and algo 1's logged gap. The target
# column: algo 1 within 3 x algo 0, and below 100,000 cells within 0.2 s.
# With BEFORE_BIN (a build of an earlier version) its algo 1 runs too (its
# median time, and "same" when its output is byte-identical to this
# build's), and its algo 0 output is compared with this build's.
if has_part shapes; then
shapeRuns=${SHAPE_REPEATS:-3}
before=${BEFORE_BIN:-}
[ -z "$before" ] || require_programs "$before" brixrun
echo
printf '%-22s %9s %9s %9s %7s %6s %14s %14s %12s' "shape" "cells" "algo 0 [s]" "algo 1 [s]" "ratio" "target" \
    "ER algo 0" "ER algo 1" "gap [%]"
[ -z "$before" ] || printf ' %12s %6s %6s' "before 1 [s]" "algo 1" "algo 0"
echo
# shapeRun BIN ALGO TAG: SHAPE_REPEATS runs; sets $wall (median) and leaves
# the last output in $work/shape-TAG.csv, its log in $work/shape-TAG.log.
shapeRun() {
    local runBin=$1 algo=$2 tag=$3 times=() i start
    for ((i = 0; i < shapeRuns; ++i)); do
        start=$EPOCHREALTIME
        if ! "$runBin/brixrun" --action AssignmentSolver --setting primaryKey=id --setting nAds="$ads" \
            --setting algo="$algo" --list "$shapeList" --in 0="$shapeCustomers" --in 1="$shapeProducts" \
            --out 0="$work/shape-$tag.csv" 2>"$work/shape-$tag.log"; then
            echo "run failed; log in $work/shape-$tag.log" >&2
            exit 1
        fi
        times+=("$(elapsed "$start")")
    done
    wall=$(median "${times[@]}")
}
shapeER() { awk -F, -v n="$1" 'NR > 1 { er += $(2 * n + 2) } END { printf "%.4f", er }' "$2"; }
for customers in ${SHAPE_CUSTOMERS:-200 2000 20000}; do
    for products in ${SHAPE_PRODUCTS:-10 30 100 300}; do
        for ads in ${SHAPE_ADS:-1 3 5}; do
            shapeCustomers="$work/shape-customers-${customers}x${products}x${ads}.csv"
            tight="$work/shape-products-${customers}x${products}x${ads}.csv"
            loose="$work/shape-products-${customers}x${products}x${ads}-loose.csv"
            [ -s "$shapeCustomers" ] && [ -s "$tight" ] ||
                "$bin/bench_AssignmentGen" "$customers" "$products" "$ads" "$shapeCustomers" "$tight" 12345
            [ -s "$loose" ] ||
                awk -F, 'NR == 1 { print; next } { printf "%s,%s,%d\n", $1, $2, 3 * $3 }' "$tight" >"$loose"
            shapeList=$(seq -s, -f 'P%g' 1 "$products")
            cells=$((customers * products))
            for kind in tight loose; do
                shapeProducts=$tight
                [ "$kind" = loose ] && shapeProducts=$loose
                shapeRun "$bin" 0 a0
                wall0=$wall
                shapeRun "$bin" 1 a1
                wall1=$wall
                er0=$(shapeER "$products" "$work/shape-a0.csv")
                er1=$(shapeER "$products" "$work/shape-a1.csv")
                gap=$(awk '/Upper bound: ER=/ { sub(/.*gap=/, ""); sub(/ %.*/, ""); printf "%.3g", $1 }' "$work/shape-a1.log")
                read -r ratio met < <(awk -v a="$wall1" -v b="$wall0" -v c="$cells" 'BEGIN {
                    r = a / b; ok = r <= 3 && (c >= 100000 || a <= 0.2); printf "%.2f %s\n", r, ok ? "met" : "MISSED" }')
                printf '%-22s %9d %9s %9s %7s %6s %14s %14s %12s' "${customers}x${products} nAds ${ads} ${kind}" \
                    "$cells" "$wall0" "$wall1" "$ratio" "$met" "$er0" "$er1" "$gap"
                if [ -n "$before" ]; then
                    cp "$work/shape-a0.csv" "$work/shape-now-a0.csv"
                    cp "$work/shape-a1.csv" "$work/shape-now-a1.csv"
                    shapeRun "$before" 1 a1
                    wallBefore=$wall
                    same1=differs
                    cmp -s "$work/shape-a1.csv" "$work/shape-now-a1.csv" && same1=same
                    shapeRuns=1 shapeRun "$before" 0 a0
                    same0=differs
                    cmp -s "$work/shape-a0.csv" "$work/shape-now-a0.csv" && same0=same
                    printf ' %12s %6s %6s' "$wallBefore" "$same1" "$same0"
                fi
                echo
            done
        done
    done
done
rm -f "$work"/shape-a[01].csv "$work"/shape-now-a[01].csv
fi

# --- Scale: both algos from 100,000 to 10,000,000 customers ------------------
# SCALE_SIZES (default "100000x10 1000000x10 10000000x10 100000x30
# 1000000x30"), nAds 3, bench_AssignmentGen's tight tables (generated here
# the first time: the 10,000,000 x 10 one is about 780 MB of CSV). Per run:
# wall time and peak memory from /usr/bin/time -v, the peak memory per
# million customer x product cells, the total ER, algo 1's logged gap, and
# the wall time over that of the smallest size of the same product count
# and algo. Runs whose table has more than 20,000,000 cells take the lock
# file BIGMEM_LOCK (flock) when it is set, so that two large runs of a
# shared machine do not meet. The result goes to $work/scale-out.csv and is
# removed after each run.
if has_part scale; then
echo
printf '%-18s %-5s %10s %14s %16s %18s %12s %14s\n' "table" "algo" "wall [s]" "peak RSS [MB]" "MB per M cells" \
    "total ER" "gap [%]" "time / first"
declare -A firstWall
for size in ${SCALE_SIZES:-100000x10 1000000x10 10000000x10 100000x30 1000000x30}; do
    customers=${size%x*}
    products=${size#*x}
    scaleCustomers="$work/scale-customers-${size}.csv"
    scaleProducts="$work/scale-products-${size}.csv"
    [ -s "$scaleCustomers" ] && [ -s "$scaleProducts" ] ||
        "$bin/bench_AssignmentGen" "$customers" "$products" 3 "$scaleCustomers" "$scaleProducts" 12345
    cells=$((customers * products))
    lock=()
    [ -n "${BIGMEM_LOCK:-}" ] && [ "$cells" -gt 20000000 ] && lock=(flock "$BIGMEM_LOCK")
    for algo in 0 1; do
        log="$work/scale-${size}-algo${algo}.log"
        timing="$work/scale-${size}-algo${algo}.time"
        out="$work/scale-out.csv"
        if ! "${lock[@]}" /usr/bin/time -v -o "$timing" "$bin/brixrun" --action AssignmentSolver \
            --setting primaryKey=id --setting algo="$algo" --list "$(seq -s, -f 'P%g' 1 "$products")" \
            --in 0="$scaleCustomers" --in 1="$scaleProducts" --out 0="$out" --verbose 2>"$log"; then
            echo "run failed; log in $log" >&2
            exit 1
        fi
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
        rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
        perCells=$(awk -v r="$rss" -v c="$cells" 'BEGIN { printf "%.1f", r / (c / 1e6) }')
        total=$(awk -F, -v n="$products" 'NR > 1 { er += $(2 * n + 2) } END { printf "%.2f", er }' "$out")
        gap="-"
        [ "$algo" = 1 ] && gap=$(awk '/Upper bound: ER=/ { sub(/.*gap=/, ""); sub(/ %.*/, ""); printf "%.3g", $1 }' "$log")
        key="${products}-${algo}"
        [ -n "${firstWall[$key]:-}" ] || firstWall[$key]=$wall
        growth=$(awk -v w="$wall" -v f="${firstWall[$key]}" 'BEGIN { printf "%.1f", w / f }')
        printf '%-18s %-5s %10s %14s %16s %18s %12s %14s\n' "$size" "$algo" "$wall" "$rss" "$perCells" "$total" \
            "$gap" "$growth"
        rm -f "$out"
    done
done
echo "logs in $work"
fi
