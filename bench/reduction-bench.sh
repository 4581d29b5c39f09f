#!/bin/bash
# Whole-run DatasetReduction benchmark through the runner, on the
# Gaussian-mixture tables of bench_KnnGen (50 clusters, seed 12345).
#
# k-means (algo 1 random centers, algo 2 smart centers) with K = 1000 and
# K = 100 on 1,000,000 rows x 8 variables and 200,000 rows x 16 variables:
# one full run on all cores (nIter 50) for wall time, peak memory (maximum
# resident set size, /usr/bin/time -v), iterations, the median time of one
# k-means iteration, the smart-centers seeding time and the final potential;
# then a short run on one thread (ncpu=1, nIter 3) for the same per-iteration
# and seeding times. Scaling = t(1 thread) / t(all) / cores, from the median
# iteration times (and from the seeding times).
#
# Graph grouping (algo 0) with reductionFactor 10 and 100 on GRAPH_SHAPES
# (default 100,000 x 8 and 50,000 x 16): wall time, peak memory, neighbour
# list time and potential.
#
# Graph grouping at scale: factor 10 on GRAPH_PAIR (default 250,000 and
# 1,000,000 rows x 8 variables): wall time, peak memory and the time of the
# neighbour lists and of the arc walk; the growth (time at the larger table
# over time at the smaller one), and beside each table the time hnswlib
# (M 16, ef_construction 50, ef 50, all threads) needs for the 10 nearest
# rows of every row of the same table, index build plus queries, the table
# held in memory, in the same run; the ratio is brixrun's whole run over
# hnswlib's. Installs the Debian packages python3-hnswlib and python3-numpy
# when missing (as root).
#
# Graph grouping on the shapes that used to fall into slow corners (PARTS
# value shapes), tables made by reduction-shapes.py beside this script
# (Debian's python3-numpy, installed when missing): 20,000 customers x 6 on
# their natural scales (income ~1e5 beside ages and counts) at factors 10
# and 100, beside the same rows standardised; 20,000 points of dense cities
# with repeated coordinates, great-circle, factors 10 and 25, beside 20,000
# points spread uniformly (no repeats); 200,000 uniform rows x 3 at factors
# 2, 5 and 8, beside factor 2. Each line: wall time, peak memory, the arc
# walk's time, the benign twin's wall time and the ratio of the two, and the
# wall time of the opt-in method (algo 3, exact neighbour lists in rounds) on
# the same table. With
# BEFORE_BIN (a second BIN_DIR, e.g. a build of an earlier commit) every run
# is repeated with that binary in the same run: its wall time, the ratio
# before/now and whether the segments written are byte-identical. A run
# longer than RUN_LIMIT seconds (default 600) is stopped and shown as
# ">LIMIT". SHAPE_PERCENT (default 100) scales the row counts.
#
# Growth on uniform rows (PARTS value ugrowth, not in the default): 3-D
# uniform rows at UGROWTH_PAIR (default "250000 1000000") for factors 2, 5
# and 10: wall time at each size and the growth.
#
# k-means thread scaling (PARTS value kscale, not in the default): algo 1 and
# 2 with K = 1000 (nIter 50) on KSCALE_SHAPE (default 1,000,000 x 8) at each
# thread count of KSCALE_THREADS (default "1 4 8"): wall time, the
# smart-centers seeding time, the median iteration time and the speed-up of
# each over one thread; then scikit-learn's KMeans (init k-means++, n_init
# 1, max_iter 50) and its k-means++ seeding alone (kmeans_plusplus with one
# trial per center, as smartRetry 1; KMeans itself tries 2 + ln K) on the
# same rows at the largest thread count, in the same run, with the ratios of
# brixrun's whole run and seeding (smart centers) to them. Installs
# python3-sklearn and python3-numpy when missing (as root).
#
# Times come from the log lines, each stamped as it arrives on the runner's
# standard error: an iteration's time is the gap between its line and the
# line before it.
#
#   bench/reduction-bench.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds brixrun, the plug-in and bench_KnnGen (default build/bin);
# WORK_DIR keeps the generated tables between runs (default /tmp/reduction-bench).
# KMEANS_SHAPES and GRAPH_SHAPES ("rows vars;rows vars") and GRAPH_PAIR
# ("rows rows", 8 variables) change the tables; PARTS (default "kmeans graph
# pair shapes"; also ugrowth, kscale) picks what runs;
# THREADS sets the thread count of the "all cores" runs (default: nproc), for
# machines shared with other work, where a team on every core waits at each
# barrier for threads the system has put aside.
set -euo pipefail

bin=${1:-build/bin}
work=${2:-/tmp/reduction-bench}
kmeansShapes=${KMEANS_SHAPES:-"1000000 8;200000 16"}
graphShapes=${GRAPH_SHAPES:-"100000 8;50000 16"}
graphPair=${GRAPH_PAIR:-"250000 1000000"}
mkdir -p "$work"
source "$(dirname "$0")/bench-lib.sh"
require_programs "$bin" brixrun bench_KnnGen

cores=${THREADS:-$(nproc)}
parts=${PARTS:-kmeans graph pair shapes}
wants() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }
allThreads=()
[ "$cores" -lt "$(nproc)" ] && allThreads=(ncpu=$cores)

# run NAME TABLE VARS SETTING... : one run; sets wall, rss and log.
run() {
    local name=$1 table=$2 vars=$3
    shift 3
    local list settings=()
    list=$(seq -s, -f 'v%g' 1 "$vars")
    for s in "$@"; do settings+=(--setting "$s"); done
    log="$work/$name.log"
    local timing="$work/$name.time" out="$work/$name.out.csv"
    # --verbose: the indented progress lines (iterations) are logged too.
    if ! /usr/bin/time -v -o "$timing" "$bin/brixrun" --verbose --action DatasetReduction --setting primaryKey=id \
        "${settings[@]}" --list "$list" --in 0="$table" --out 0="$out" 2> >(stamp >"$log"); then
        echo "run $name failed; log in $log" >&2
        exit 1
    fi
    sleep 0.2 # let the stamping filter finish the log
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
    rm -f "$out"
}

# Median gap between consecutive iteration lines of the first retry (the
# first gap from "Starting k-Means"), and the number of iterations.
iterationTime() {
    awk '/Starting k-Means \(Global Retry=0\)/ { last = $1; on = 1; next }
         on && /K-Means Iteration=/ { d[n++] = $1 - last; last = $1 }
         /Global Retry 0 complete/ { on = 0 }
         END { if (!n) { print "- 0"; exit }
               for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (d[j] < d[i]) { t = d[i]; d[i] = d[j]; d[j] = t }
               printf "%.4f %d\n", (n % 2 ? d[(n - 1) / 2] : (d[n / 2 - 1] + d[n / 2]) / 2), n }' "$1"
}

# Seconds from "Starting Smart Centers" to "Starting k-Means" (first retry).
seedingTime() {
    awk '/Starting Smart Centers \(Global Retry=0\)/ { a = $1 } /Starting k-Means \(Global Retry=0\)/ { b = $1 }
         END { if (a && b) printf "%.2f", b - a; else printf "-" }' "$1"
}

lastNumberAfter() { # LABEL LOG
    grep -o "$1[-+0-9.e]*" "$2" | tail -n 1 | sed "s/^$1//"
}

table() { # ROWS VARS: the table's path, made once
    local t="$work/mixture-${1}x${2}.csv"
    [ -s "$t" ] || "$bin/bench_KnnGen" "$1" "$2" "$t" 12345
    echo "$t"
}

if wants kmeans; then
echo "k-means, $cores threads (all-thread runs nIter 50; one-thread runs nIter 3)"
printf '%-12s %-6s %5s %9s %9s %5s %10s %10s %7s %9s %9s %7s %12s\n' "table" "start" "K" "wall[s]" "RSS[MB]" \
    "iter" "s/iter" "s/iter@1" "scale" "seed[s]" "seed@1[s]" "scale" "potential"
IFS=';' read -ra shapes <<<"$kmeansShapes"
for shape in "${shapes[@]}"; do
    read -r rows vars <<<"$shape"
    t=$(table "$rows" "$vars")
    for algo in 1 2; do
        start=random
        [ "$algo" = 2 ] && start=smart
        for K in 1000 100; do
            name="kmeans-${rows}x${vars}-a${algo}-K${K}"
            run "$name-all" "$t" "$vars" algo=$algo newSize=$K "${allThreads[@]}"
            read -r perIter nIter < <(iterationTime "$log")
            seed=$(seedingTime "$log")
            potential=$(lastNumberAfter "BestPotential=" "$log")
            wallAll=$wall rssAll=$rss
            run "$name-one" "$t" "$vars" algo=$algo newSize=$K ncpu=1 nIter=3
            read -r perIter1 _ < <(iterationTime "$log")
            seed1=$(seedingTime "$log")
            scale=$(awk -v a="$perIter1" -v b="$perIter" -v c="$cores" 'BEGIN { if (b > 0) printf "%.2f", a / b / c; else print "-" }')
            seedScale=$(awk -v a="$seed1" -v b="$seed" -v c="$cores" 'BEGIN { if (b > 0) printf "%.2f", a / b / c; else print "-" }')
            printf '%-12s %-6s %5s %9s %9s %5s %10s %10s %7s %9s %9s %7s %12s\n' "${rows}x${vars}" "$start" "$K" \
                "$wallAll" "$rssAll" "$nIter" "$perIter" "$perIter1" "$scale" "$seed" "$seed1" "$seedScale" "$potential"
        done
    done
done

fi

if wants graph; then
echo
echo "graph grouping, $cores threads"
printf '%-12s %7s %9s %9s %9s %14s\n' "table" "factor" "wall[s]" "RSS[MB]" "lists[s]" "potential"
IFS=';' read -ra shapes <<<"$graphShapes"
for shape in "${shapes[@]}"; do
    read -r rows vars <<<"$shape"
    t=$(table "$rows" "$vars")
    for factor in 10 100; do
        run "graph-${rows}x${vars}-f${factor}" "$t" "$vars" algo=0 reductionFactor=$factor "${allThreads[@]}"
        lists=$(awk '/Starting Distance Computations/ { a = $1 } /info: Potential=[-+0-9.e]*$/ { b = $1 }
            END { if (a && b) printf "%.2f", b - a; else printf "-" }' "$log")
        potential=$(grep -o 'Potential=[-+0-9.e]* - Mean Error' "$log" | tail -n 1 | sed 's/Potential=//; s/ - Mean Error//')
        printf '%-12s %7s %9s %9s %9s %14s\n' "${rows}x${vars}" "$factor" "$wall" "$rss" "$lists" "$potential"
    done
done
fi

# Seconds from the first log line holding $2 to the first holding $3.
logGap() {
    awk -v a="$2" -v b="$3" 'index($0, a) && !x { x = $1 } index($0, b) && !y { y = $1 }
        END { if (x && y) printf "%.2f", y - x; else printf "-" }' "$1"
}

if wants pair; then
    python=/usr/bin/python3
    require_debian_packages python3-hnswlib python3-numpy
    echo
    echo "graph grouping at scale, factor 10, $cores threads, against hnswlib (M 16, ef 50) on the same rows"
    printf '%-12s %9s %9s %9s %9s %11s %8s\n' "table" "wall[s]" "RSS[MB]" "lists[s]" "walk[s]" "hnswlib[s]" "ratio"
    read -r small large <<<"$graphPair"
    declare -A pairWall=()
    for rows in $small $large; do
        t=$(table "$rows" 8)
        run "graph-pair-${rows}x8" "$t" 8 algo=0 reductionFactor=10 "${allThreads[@]}"
        lists=$(logGap "$log" "Starting Distance Computations" "info: Potential=")
        walk=$(logGap "$log" "info: Potential=" "Mean Error=")
        peer=$("$python" - "$t" "$cores" <<'PY'
import sys, time
import numpy as np, hnswlib
table, threads = sys.argv[1], int(sys.argv[2])
data = np.loadtxt(table, delimiter=",", skiprows=1, usecols=range(1, 9), dtype=np.float32)
start = time.perf_counter()
index = hnswlib.Index(space="l2", dim=data.shape[1])
index.init_index(max_elements=data.shape[0], M=16, ef_construction=50, random_seed=100)
index.add_items(data, num_threads=threads)
index.set_ef(50)
index.knn_query(data, k=11, num_threads=threads)
print("%.2f" % (time.perf_counter() - start))
PY
)
        pairWall[$rows]=$wall
        ratio=$(awk -v a="$wall" -v b="$peer" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
        printf '%-12s %9s %9s %9s %9s %11s %8s\n' "${rows}x8" "$wall" "$rss" "$lists" "$walk" "$peer" "$ratio"
    done
    awk -v a="${pairWall[$large]}" -v b="${pairWall[$small]}" -v l="$large" -v s="$small" \
        'BEGIN { if (b > 0) printf "growth: time at %d rows / time at %d rows = %.2f\n", l, s, a / b }'
fi

# limited TIMEOUT_S COMMAND...: runs the command, stopped after TIMEOUT_S
# seconds (exit status 124).
limited() {
    local limit=$1
    shift
    timeout --signal=INT --kill-after=10 "$limit" "$@"
}

# graphRun BIN NAME TABLE VARS SETTING...: one graph grouping run with BIN;
# sets wall (">LIMIT" when stopped), rss, walk and out (the output file, kept).
graphRun() {
    local bin=$1 name=$2 table=$3 vars=$4
    shift 4
    local list settings=() status=0
    list=$(seq -s, -f 'v%g' 1 "$vars")
    for s in "$@" "${allThreads[@]}"; do settings+=(--setting "$s"); done
    log="$work/$name.log"
    out="$work/$name.out.csv"
    local timing="$work/$name.time"
    limited "$runLimit" /usr/bin/time -v -o "$timing" "$bin/brixrun" --verbose --action DatasetReduction \
        --setting primaryKey=id "${settings[@]}" --list "$list" --in 0="$table" \
        --out 0="$out" 2> >(stamp >"$log") || status=$?
    sleep 0.2
    if [ "$status" -ne 0 ]; then
        wall=">$runLimit" rss="-" walk="-"
        rm -f "$out"
        return
    fi
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$timing")
    rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$timing")
    walk=$(logGap "$log" "info: Potential=" "Mean Error=")
}

ratioOf() { # A B: A / B, or "-" when either is not a number
    awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-" }'
}

if wants shapes; then
    python=/usr/bin/python3
    require_debian_packages python3-numpy
    runLimit=${RUN_LIMIT:-600}
    percent=${SHAPE_PERCENT:-100}
    before=${BEFORE_BIN:-}
    shapeTable() { # SHAPE ROWS: the table's path, made once
        local t="$work/$1-$2.csv"
        [ -s "$t" ] || "$python" "$(dirname "$0")/reduction-shapes.py" "$1" "$2" "$t"
        echo "$t"
    }
    echo
    echo "graph grouping on slow-corner shapes and their benign twins, $cores threads"
    header=$(printf '%-22s %6s %9s %9s %9s %-22s %9s %7s %9s' "table" "factor" "wall[s]" "RSS[MB]" "walk[s]" "twin" \
        "twin[s]" "ratio" "algo3[s]")
    [ -n "$before" ] && header+=$(printf ' %10s %7s %5s' "before[s]" "speedup" "same")
    echo "$header"
    # Lines: NAME SHAPE ROWS VARS FACTOR DISTANCE TWIN_SHAPE TWIN_FACTOR
    while read -r label shape rows vars factor distance twinShape twinFactor; do
        rows=$((rows * percent / 100))
        t=$(shapeTable "$shape" "$rows")
        tt=$(shapeTable "$twinShape" "$rows")
        graphRun "$bin" "shape-$label-twin" "$tt" "$vars" algo=0 reductionFactor="$twinFactor" \
            distanceDefinition="$distance"
        twinWall=$wall
        graphRun "$bin" "shape-$label-exact" "$t" "$vars" algo=3 reductionFactor="$factor" \
            distanceDefinition="$distance"
        exactWall=$wall
        rm -f "$out"
        graphRun "$bin" "shape-$label" "$t" "$vars" algo=0 reductionFactor="$factor" distanceDefinition="$distance"
        nowWall=$wall nowOut=$out
        line=$(printf '%-22s %6s %9s %9s %9s %-22s %9s %7s %9s' "$shape-$rows" "$factor" "$wall" "$rss" "$walk" \
            "$twinShape-$rows/f$twinFactor" "$twinWall" "$(ratioOf "$wall" "$twinWall")" "$exactWall")
        if [ -n "$before" ]; then
            graphRun "$before" "shape-$label-before" "$t" "$vars" algo=0 reductionFactor="$factor" \
                distanceDefinition="$distance"
            same="-"
            [ -s "$nowOut" ] && [ -s "$out" ] && { cmp -s "$nowOut" "$out" && same=yes || same=NO; }
            line+=$(printf ' %10s %7s %5s' "$wall" "$(ratioOf "$wall" "$nowWall")" "$same")
            rm -f "$out"
        fi
        rm -f "$nowOut" "$work/shape-$label-twin.out.csv"
        echo "$line"
    done <<'SHAPES'
customers10 customers 20000 6 10 0 customers-std 10
customers100 customers 20000 6 100 0 customers-std 100
cities10 cities 20000 2 10 4 places 10
cities25 cities 20000 2 25 4 places 25
uniform2 uniform3 200000 3 2 0 uniform3 2
uniform5 uniform3 200000 3 5 0 uniform3 2
uniform8 uniform3 200000 3 8 0 uniform3 2
SHAPES
fi

if wants ugrowth; then
    python=/usr/bin/python3
    require_debian_packages python3-numpy
    runLimit=${RUN_LIMIT:-600}
    read -r small large <<<"${UGROWTH_PAIR:-250000 1000000}"
    echo
    echo "graph grouping growth on 3-D uniform rows, $cores threads"
    printf '%6s %12s %12s %8s\n' "factor" "${small}[s]" "${large}[s]" "growth"
    for factor in 2 5 10; do
        declare -A grow=()
        for rows in $small $large; do
            t="$work/uniform3-$rows.csv"
            [ -s "$t" ] || "$python" "$(dirname "$0")/reduction-shapes.py" uniform3 "$rows" "$t"
            graphRun "$bin" "ugrowth-$rows-f$factor" "$t" 3 algo=0 reductionFactor="$factor"
            grow[$rows]=$wall
            rm -f "$out"
        done
        printf '%6s %12s %12s %8s\n' "$factor" "${grow[$small]}" "${grow[$large]}" "$(ratioOf "${grow[$large]}" "${grow[$small]}")"
    done
fi

if wants kscale; then
    python=/usr/bin/python3
    require_debian_packages python3-sklearn python3-numpy
    read -r rows vars <<<"${KSCALE_SHAPE:-1000000 8}"
    threadList=${KSCALE_THREADS:-"1 4 8"}
    t=$(table "$rows" "$vars")
    echo
    echo "k-means thread scaling, ${rows}x${vars}, K 1000, nIter 50 (speed-up: over one thread)"
    printf '%-6s %7s %9s %9s %8s %10s %8s %12s\n' "start" "threads" "wall[s]" "seed[s]" "speedup" "s/iter" \
        "speedup" "potential"
    declare -A kWall=() kSeed=()
    for algo in 1 2; do
        start=random
        [ "$algo" = 2 ] && start=smart
        baseSeed="" baseIter=""
        for n in $threadList; do
            run "kscale-${rows}x${vars}-a${algo}-t${n}" "$t" "$vars" algo=$algo newSize=1000 ncpu="$n"
            read -r perIter _ < <(iterationTime "$log")
            seed=$(seedingTime "$log")
            [ -z "$baseIter" ] && baseSeed=$seed baseIter=$perIter
            kWall[$algo]=$wall kSeed[$algo]=$seed
            printf '%-6s %7s %9s %9s %8s %10s %8s %12s\n' "$start" "$n" "$wall" "$seed" \
                "$(awk -v a="$baseSeed" -v b="$seed" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
                "$perIter" "$(awk -v a="$baseIter" -v b="$perIter" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
                "$(lastNumberAfter "BestPotential=" "$log")"
        done
    done
    top=${threadList##* }
    read -r peerFit peerSeed < <(OMP_NUM_THREADS=$top "$python" - "$t" "$vars" <<'PY'
import sys, time
import numpy as np
from sklearn.cluster import KMeans, kmeans_plusplus
table, nVars = sys.argv[1], int(sys.argv[2])
data = np.loadtxt(table, delimiter=",", skiprows=1, usecols=range(1, nVars + 1), dtype=np.float32)
start = time.perf_counter()
kmeans_plusplus(data, n_clusters=1000, n_local_trials=1, random_state=1)
seed = time.perf_counter() - start
start = time.perf_counter()
KMeans(n_clusters=1000, init="k-means++", n_init=1, max_iter=50, random_state=1).fit(data)
print("%.2f %.2f" % (time.perf_counter() - start, seed))
PY
)
    echo "scikit-learn, $top threads: KMeans ${peerFit} s, kmeans_plusplus ${peerSeed} s;" \
        "brixrun/scikit-learn: smart run $(awk -v a="${kWall[2]}" -v b="$peerFit" 'BEGIN { printf "%.2f", a / b }')," \
        "random run $(awk -v a="${kWall[1]}" -v b="$peerFit" 'BEGIN { printf "%.2f", a / b }')," \
        "seeding $(awk -v a="${kSeed[2]}" -v b="$peerSeed" 'BEGIN { printf "%.2f", a / b }')"
fi
