#!/usr/bin/env bash
# The installed tree, as a user gets it: installs the build into a temporary
# prefix, moves the prefix elsewhere (an installation must not depend on
# where it was made), then
#   - runs the installed brixrun, never the build tree's, on the sample data
#     of every action (demo/run-demo.sh) and compares what it prints with the
#     build tree's brixrun;
#   - checks that it loaded the installed host library and plug-in, and that
#     --plugin and BRIXRUN_PLUGIN point it at another plug-in file;
#   - completes options and action names with the installed bash completion;
#   - builds a small consumer project against the installed CMake package
#     and, separately, against the pkg-config file, and runs both;
#   - imports the installed Python package (when the build has one) and
#     runs each action from it, as from the build tree's.
#
#   usage: install-test.sh BUILD_DIR SOURCE_DIR CXX [SANITIZE]
# SANITIZE is the build's -fsanitize= list: the consumers are built with it
# too, since the installed library needs the sanitizer runtime.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cxx=$3
sanitize=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/brix-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset BRIXRUN_PLUGIN LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# expect_in TEXT PART WHAT
expect_in() {
    [[ $1 == *"$2"* ]] || fail "$3: '$2' not in:"$'\n'"$1"
}

cmake --install "$build" --prefix "$work/installed-here" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/installed-here" "$work/moved"
prefix=$work/moved
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
brixrun=$prefix/bin/brixrun
plugin=$prefix/$libdir/brixomer/plugins/libBrixomerCPluginAssignementSolver.so
for file in "$brixrun" "$plugin" "$prefix/$libdir/libBrixomerConsoleCore.so" \
    "$prefix/include/brixomer/host/ActionItem.h" "$prefix/include/brixomer/plugin/BrixomerPluginInterface.h" \
    "$prefix/share/bash-completion/completions/brixrun" "$prefix/share/doc/brixomer/copyright" \
    "$prefix/share/doc/brixomer/changelog.gz" "$prefix/share/doc/brixomer-dev/copyright"; do
    [ -e "$file" ] || fail "not installed: $file"
done
# The man page is made when help2man is there (make package sees to it).
if ! grep -q '^HELP2MAN:FILEPATH=.*-NOTFOUND$' "$build/CMakeCache.txt"; then
    man_page=$prefix/share/man/man1/brixrun.1.gz
    [ -e "$man_page" ] || fail "not installed: $man_page"
    gzip -dc "$man_page" | grep -q 'BRIXRUN_PLUGIN' || fail "the man page has no ENVIRONMENT section"
fi

# What it loaded: the moved tree's library and plug-in.
version=$("$brixrun" --version)
expect_in "$version" " $brixrun"$'\n' "the program it runs"
expect_in "$version" "libBrixomerConsoleCore 1." "--version"
expect_in "$version" " $prefix/$libdir/libBrixomerConsoleCore.so.1"$'\n' "the host library it loaded"
expect_in "$version" "plug-in $plugin version 3.39" "the plug-in it loaded"

# Every action on the sample data, as from the build tree.
"$source/demo/run-demo.sh" "$prefix/bin" >"$work/demo-installed.txt" 2>&1 ||
    { cat "$work/demo-installed.txt"; fail "the demo with the installed brixrun"; }
"$source/demo/run-demo.sh" "$build/bin" >"$work/demo-build.txt" 2>&1 || fail "the demo with the build tree's brixrun"
diff "$work/demo-build.txt" "$work/demo-installed.txt" || fail "the installed brixrun prints other results"

# Another plug-in file: the option, else the environment variable; the
# option wins. A missing one is named.
mkdir "$work/elsewhere"
cp "$plugin" "$work/elsewhere/copy.so"
expect_in "$(BRIXRUN_PLUGIN=$work/elsewhere/copy.so "$brixrun" --version)" "plug-in $work/elsewhere/copy.so version" \
    "BRIXRUN_PLUGIN"
expect_in "$(BRIXRUN_PLUGIN=$work/none.so "$brixrun" --plugin "$work/elsewhere/copy.so" --version)" \
    "plug-in $work/elsewhere/copy.so version" "--plugin over BRIXRUN_PLUGIN"
status=0
log=$(BRIXRUN_PLUGIN=$work/none.so "$brixrun" --list-actions 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "a missing BRIXRUN_PLUGIN file: exit status $status"
expect_in "$log" "$work/none.so" "a missing BRIXRUN_PLUGIN file"

# The bash completion: every long option of --help, and the action names.
source "$prefix/share/bash-completion/completions/brixrun"
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _brixrun
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
help_options=$("$brixrun" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p' | sort)
[ -n "$help_options" ] || fail "no options found in --help"
diff <(echo "$help_options") <(complete_words "$brixrun" -- | grep -- '^--') ||
    fail "the completion's options differ from --help's"
[ "$(complete_words "$brixrun" --action "" | tr '\n' ' ')" = "AssignmentSolver DatasetReduction KNN " ] ||
    fail "action names: $(complete_words "$brixrun" --action "")"
[ "$(complete_words "$brixrun" --action K)" = KNN ] || fail "action name from a prefix"
touch "$work/points.csv"
[ "$(complete_words "$brixrun" --in 0 = "$work/poi")" = "$work/points.csv" ] || fail "a file after --in PIN="
# Setting names and the names of values, from the action's settings table.
[ "$(complete_words "$brixrun" --action KNN --setting maxN)" = "maxNeighbour=" ] || fail "a setting name"
[ "$(complete_words "$brixrun" --action KNN --setting algo = "" | tr '\n' ' ')" = "exact pivot " ] ||
    fail "the names of algo's values: $(complete_words "$brixrun" --action KNN --setting algo = "")"
echo "<DatasetReduction newSize='3'/>" >"$work/reduction.xml"
[ "$(complete_words "$brixrun" --settings "$work/reduction.xml" --setting reduction)" = "reductionFactor=" ] ||
    fail "a setting name of the settings file's action"
[ "$(complete_words "$brixrun" --describe D)" = DatasetReduction ] || fail "an action name after --describe"
# The man page has a section per action made from its settings table.
if ! grep -q '^HELP2MAN:FILEPATH=.*-NOTFOUND$' "$build/CMakeCache.txt"; then
    gzip -dc "$man_page" | grep -q '^\.SH "KNN SETTINGS"' || fail "the man page has no KNN SETTINGS section"
fi

# Consumers of the installed host library: its CMake package, its
# pkg-config file. Both print what the host library read and expanded.
flags=-fPIC
[ -z "$sanitize" ] || flags="$flags -fsanitize=$sanitize"
expected="KNN k=5 (host library 1."
cmake -S "$source/packaging/consumer" -B "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the CMake consumer did not build"; }
expect_in "$("$work/consumer/consumer")" "$expected" "the CMake consumer"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --variable=libdir BrixomerConsoleCore)" -ef "$prefix/$libdir" ] ||
    fail "pkg-config libdir $(pkg-config --variable=libdir BrixomerConsoleCore)"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 $flags "$source/packaging/consumer/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs BrixomerConsoleCore) || fail "the pkg-config consumer did not build"
expect_in "$(LD_LIBRARY_PATH=$prefix/$libdir "$work/consumer-pc")" "$expected" "the pkg-config consumer"
# Every installed header compiles from the installed headers alone.
(cd "$prefix/include/brixomer" && for header in */*.h; do echo "#include \"$header\""; done) >"$work/all-headers.cpp"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -fPIC -fsyntax-only "$work/all-headers.cpp" $(pkg-config --cflags BrixomerConsoleCore) ||
    fail "the installed headers do not compile on their own"

# The Python package, from the site folder the prefix's Python reads (any
# prefix but /usr and /usr/local: site-packages), with the moved tree's host
# library and the same results as the build tree's package.
if [ -d "$build/python/brixomer" ]; then
    python=/usr/bin/python3
    site=$prefix/$libdir/$("$python" -c 'import sys; print("python%d.%d" % sys.version_info[:2])')/site-packages
    [ -e "$site/brixomer/__init__.py" ] && [ -e "$site/brixomer/__init__.pyi" ] || fail "not installed: $site/brixomer"
    check_python='
import sys, numpy as np, brixomer
print(brixomer.__file__.split("/brixomer/")[0])
print(next(l.split()[-1] for l in open("/proc/self/maps") if "libBrixomerConsoleCore" in l))
x = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1, usecols=(1, 2))
print(brixomer.knn(x, k=3, exact=True)[0].tolist())
print(brixomer.segment(x, "kmeans-smart", new_size=3).labels.tolist())
print(brixomer.assign(np.full((4, 3), 0.5), [1, 2, 3], [2, 2, 2], n_ads=1).shown.tolist())'
    installed=$(cd "$work" && PYTHONPATH=$site "$python" -c "$check_python" "$source/data/points.csv") ||
        fail "the installed Python package"
    from_build=$(cd "$work" && PYTHONPATH=$build/python "$python" -c "$check_python" "$source/data/points.csv") ||
        fail "the build tree's Python package"
    [ "$(sed -n 1p <<<"$installed")" -ef "$site" ] || fail "the package imported from: $(sed -n 1p <<<"$installed")"
    expect_in "$(sed -n 2p <<<"$installed")" "$prefix/$libdir/libBrixomerConsoleCore.so" "the host library it loaded"
    [ "$(sed -n '3,$p' <<<"$installed")" = "$(sed -n '3,$p' <<<"$from_build")" ] ||
        fail "the installed Python package gives other results"
fi

# Without its plug-in the installed brixrun names both places it looked.
mv "$plugin" "$work/elsewhere/"
status=0
log=$("$brixrun" --list-actions 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "no plug-in: exit status $status"
expect_in "$log" "$prefix/bin/libBrixomerCPluginAssignementSolver.so" "no plug-in"
expect_in "$log" "$prefix/$libdir/brixomer/plugins/libBrixomerCPluginAssignementSolver.so" "no plug-in"
echo "install test: ok ($prefix)"
