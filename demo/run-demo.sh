#!/usr/bin/env bash
# Runs every action of the plug-in through brixrun on the sample tables of
# data/ and prints a short summary of each result.
#   usage: demo/run-demo.sh BIN_DIR      (make demo passes build/bin)
set -u

bin=${1:-build/bin}
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"
brixrun="$bin/brixrun"

if [ ! -x "$brixrun" ]; then
  echo "demo: $brixrun is not built (run make build first)" >&2
  exit 1
fi

echo "== brixrun --help"
"$brixrun" --help
echo

if ! "$brixrun" --list-actions >/dev/null; then
  echo "demo: $brixrun cannot load its plug-in" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brixrun-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# run NAME OUTPUT ARGS...: runs brixrun quietly; on failure shows its log.
run() {
  local name=$1 out=$2
  shift 2
  if ! "$brixrun" --quiet "$@" --out "0=$out" 2>"$work/$name.log"; then
    echo "   FAILED (exit status $?):"
    sed 's/^/   /' "$work/$name.log"
    failures=$((failures + 1))
    return 1
  fi
}

# The sample tables hold no quoted fields, so a plain split on commas reads
# them (and the results written from them).
rows() { awk 'NR > 1' "$1" | wc -l | tr -d ' '; }

echo "== AssignmentSolver: 2 ads for each of 20 customers, 6 products (one with no stock)"
out="$work/assignment.csv"
if run assignment "$out" --settings "$data/assignment.xml" \
     --in "0=$data/customers.csv" --in "1=$data/products.csv"; then
  awk -F, '
    NR == 1 { for (i = 2; i <= NF; i++) { if ($i == "ER") er = i; else if ($i !~ /^ER_/) product[i] = 1 }; next }
    { shown = 0; for (i in product) if ($i == "1") shown++
      rows++; ads += shown; if (shown > 0) served++; total += $er }
    END { printf "   rows written: %d\n   customers served: %d\n   ads placed: %d\n   total ER: %.4f\n",
                 rows, served, ads, total }' "$out"
fi
echo

echo "== KNN: the 3 nearest points of each of 60 points (x, y)"
out="$work/knn.csv"
if run knn "$out" --action KNN --setting primaryKey=id --setting k=3 --list x,y --in "0=$data/points.csv"; then
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "NN_Dist_1") d1 = i; else if ($i == "NN_Dist_3") d3 = i; next }
    { rows++; sum1 += $d1; sum3 += $d3 }
    END { printf "   rows written: %d\n   mean distance to the nearest: %.4f, to the third nearest: %.4f\n",
                 rows, sum1 / rows, sum3 / rows }' "$out"
fi
echo

echo "== DatasetReduction: the same 60 points grouped into segments"
segments() {
  awk -F, 'NR > 1 { size[$2]++ } END { n = 0; for (s in size) { n++; list = list " " size[s] }
                                        printf "%d segments, sizes%s\n", n, list }' "$1"
}
out="$work/graph.csv"
if run graph "$out" --action DatasetReduction --setting primaryKey=id --setting reductionFactor=4 \
     --list x,y --in "0=$data/points.csv"; then
  echo "   graph grouping (at most 4 rows a group): rows written: $(rows "$out"), $(segments "$out")"
fi
out="$work/kmeans.csv"
if run kmeans "$out" --action DatasetReduction --setting primaryKey=id --setting algo=2 \
     --setting newSize=3 --setting nRetry=5 --list x,y --in "0=$data/points.csv"; then
  echo "   k-means from 3 smart centers: rows written: $(rows "$out"), $(segments "$out")"
fi

[ "$failures" -eq 0 ] || { echo; echo "demo: $failures run(s) failed" >&2; exit 1; }
