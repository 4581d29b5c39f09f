#!/bin/sh
# The man page brixrun.1.gz from brixrun --help, by help2man. help2man fills
# every paragraph and reads a continued command line of the examples
# ("  --setting k=5 \") as an option; the examples' command lines are set
# back to lines as written (no filling, continuations indented).
#   usage: make-man-page.sh HELP2MAN BRIXRUN VERSION INCLUDE.h2m OUTPUT.1.gz
set -eu
help2man=$1 brixrun=$2 version=$3 include=$4 output=$5
"$help2man" --no-info --section=1 --version-string="$version" --include="$include" \
    --name="run an action of the Brixomer plug-in on CSV and SQLite tables" "$brixrun" |
    awk '
        /^Examples, one per action:$/ { examples = 1 }
        examples && /^\.PP$/ { if (verbatim) print ".fi"; verbatim = 0; examples = 0 }
        examples && /^\.IP$/ {
            if (continued) next              # a continued command line goes on
            if (verbatim) print ".fi"; verbatim = 0
            print; next
        }
        examples && /^(brixrun |\\fB\\-)/ && !verbatim { print ".nf"; verbatim = 1 }
        examples { line = $0; if (continued) line = "    " line; continued = /\\e$/; print line; next }
        { print }
    ' | gzip -9n >"$output"
