#!/usr/bin/env bash
# Runs every fuzz_* program of BINDIR for SECONDS each, from a copy of its
# seed corpus in fuzz/corpus/<name>/ (the repository's corpus never grows).
# Prints one summary line per target; exits non-zero when any target found a
# crash, a leak or a timeout, naming the file libFuzzer kept for it and
# printing it in base64 (a CI log is all that is left of a fresh machine).
#
#   fuzz/run-fuzzers.sh build-fuzz/bin 60
#
# FUZZ_SEED (default 1) fixes libFuzzer's random choices, so a run explores
# the same inputs on every machine, up to where its time ends; FUZZ_SEED=0
# lets libFuzzer pick a new seed each time, for longer hunts.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BINDIR SECONDS" >&2
    exit 2
fi
bindir=$(cd "$1" && pwd)
seconds=$2
seed=${FUZZ_SEED:-1}
here=$(cd "$(dirname "$0")" && pwd)
# Crash files land in ARTIFACTS (default: a folder beside the build's bin/).
artifacts=${ARTIFACTS:-$bindir/../fuzz-artifacts}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/brix-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
programs=("$bindir"/fuzz_*)
if [ ${#programs[@]} -eq 0 ]; then
    echo "no fuzz_* programs in $bindir" >&2
    exit 2
fi

failed=0
for program in "${programs[@]}"; do
    [ -x "$program" ] || continue
    name=${program##*/fuzz_}
    corpus="$work/$name"
    mkdir -p "$corpus"
    if [ -d "$here/corpus/$name" ]; then
        cp -R "$here/corpus/$name/." "$corpus/"
    fi
    log="$work/$name.log"
    status=0
    "$program" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -seed="$seed" -artifact_prefix="$artifacts/$name-" >"$log" 2>&1 || status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
    corpus_size=$(find "$corpus" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        printf '%-18s ok      %s executions, %s, corpus %s files\n' "$name" "${runs:-?}" "${cov:-cov: ?}" \
            "$corpus_size"
    else
        failed=1
        finding=$(grep -m 1 -E 'fuzz check failed' "$log" || true)
        [ -n "$finding" ] || finding=$(grep -oE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): [a-zA-Z-]+' \
            "$log" | head -n 1 || true)
        [ -n "$finding" ] || finding=$(grep -m 1 -E 'runtime error|fuzz check failed|deadly signal' "$log" || true)
        crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        printf '%-18s FAILED  (exit %s) %s executions, %s: %s\n' "$name" "$status" "${runs:-?}" "${cov:-cov: ?}" \
            "${finding:-see log}"
        echo "  input kept in: ${crash:-(none written)}"
        echo "  reproduce:     $program ${crash:-}"
        if [ -n "$crash" ] && [ -f "$crash" ]; then
            echo "  the input, base64: $(base64 -w 0 "$crash")"
        fi
        echo "  last lines of its log:"
        tail -n 24 "$log" | sed 's/^/    /'
    fi
done
exit "$failed"
