# Shared pieces of the whole-run benchmark scripts; sourced, not run.

# require_programs BIN_DIR PROGRAM...: stops with a message when one is missing.
require_programs() {
    local bin=$1
    shift
    local program
    for program in "$@"; do
        if [ ! -x "$bin/$program" ]; then
            echo "missing $bin/$program: build the targets brixrun, BrixomerCPluginAssignementSolver and $program first" >&2
            exit 2
        fi
    done
    if [ ! -x /usr/bin/time ]; then
        echo "missing /usr/bin/time (Debian package 'time'; make bench installs it)" >&2
        exit 2
    fi
}

# Prefixes every line of standard input with the seconds since the epoch, as
# it arrives.
stamp() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# require_debian_packages PACKAGE...: installs the missing ones (as root), or
# stops with the apt-get line to run.
require_debian_packages() {
    local p missing=""
    for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing Debian packages; run as root: apt-get install -y$missing" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null ||
        { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null; }
}

# run_package_bench BUILD_DIR SCRIPT: runs a Python bench of the package built
# in BUILD_DIR (its python/brixomer) with Debian's interpreter, from a scratch
# folder that goes when it ends (the runs' pickles, Dask's worker space).
run_package_bench() {
    local build=$1 script=$2 package work
    require_debian_packages python3-dask python3-distributed python3-numpy
    [ -d "$build/python/brixomer" ] || { echo "missing $build/python/brixomer: make build first" >&2; exit 2; }
    package=$(cd "$build/python" && pwd)
    work=$(mktemp -d)
    trap "rm -rf '$work'" EXIT
    (cd "$work" && PYTHONPATH=$package /usr/bin/python3 "$script")
}
