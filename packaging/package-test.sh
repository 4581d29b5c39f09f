#!/usr/bin/env bash
# The Debian packages as a user meets them (make package-test, as root; it
# installs and purges the packages on this machine, so it is no part of
# make test): what each holds, that the pair installs and runs, and that
# dpkg -P of both leaves no file or folder of theirs behind.
#   usage: package-test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "package-test: skipped, needs root (it installs the packages)"; exit 77; }
runtime=$(ls "$build"/brixomer_*.deb 2>/dev/null | head -1)
dev=$(ls "$build"/brixomer-dev_*.deb 2>/dev/null | head -1)
[ -n "$runtime" ] && [ -n "$dev" ] || fail "no brixomer and brixomer-dev packages in $build (make package)"

contents() { dpkg-deb -c "$1" | awk '{ print $NF }' | sed 's|^\./|/|'; }
contents "$runtime" | grep -q '^/usr/bin/brixrun$' || fail "brixomer has no brixrun"
contents "$runtime" | grep -q '^/usr/share/doc/brixomer/copyright$' || fail "brixomer has no copyright"
contents "$runtime" | grep -q '^/usr/share/doc/brixomer/changelog.gz$' || fail "brixomer has no changelog"
contents "$runtime" | grep -q '^/usr/include/' && fail "brixomer holds headers"
contents "$runtime" | grep -q '^/usr/lib/python3/dist-packages/brixomer/__init__.py$' ||
    fail "brixomer has no Python package"
contents "$dev" | grep -q '^/usr/include/brixomer/host/ActionItem.h$' || fail "brixomer-dev has no headers"
contents "$dev" | grep -q 'cmake/BrixomerConsoleCore/BrixomerConsoleCoreConfig.cmake$' || fail "brixomer-dev has no CMake package"
contents "$dev" | grep -q '^/usr/share/doc/brixomer-dev/copyright$' || fail "brixomer-dev has no copyright"

DEBIAN_FRONTEND=noninteractive apt-get install -y "$runtime" "$dev" >/dev/null || fail "apt-get install"
brixrun --list-actions | grep -q KNN || fail "the installed brixrun lists no KNN"
files=$( (dpkg -L brixomer; dpkg -L brixomer-dev) | sort -u)
# The Python package from Debian's Python; importing it also leaves files of
# the user's own behind, Python's byte-code caches, which the purge removes.
(cd / && /usr/bin/python3 -c 'import numpy, brixomer; assert brixomer.knn(numpy.eye(3), k=1)[0].shape == (3, 1)') ||
    fail "the installed Python package"
dpkg -P brixomer-dev brixomer >/dev/null || fail "dpkg -P"
left=""
for f in $files; do
    case "$f" in *brixomer* | *brixrun* | *BrixomerConsoleCore*) [ -e "$f" ] && left="$left $f" ;; esac
done
[ -z "$left" ] || fail "dpkg -P left:$left"
dpkg -s brixomer >/dev/null 2>&1 && fail "brixomer is still known to dpkg"
echo "package-test: both packages install, run and purge to nothing"
