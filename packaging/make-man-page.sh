#!/bin/sh
# The man page brixrun.1.gz from brixrun --help, by help2man, with one
# section per action made from brixrun --describe ACTION (the actions'
# settings tables). help2man fills every paragraph and reads a continued
# command line of the examples ("  --setting k=5 \") as an option; the
# examples' command lines are set back to lines as written (no filling,
# continuations indented).
#   usage: make-man-page.sh HELP2MAN BRIXRUN VERSION INCLUDE.h2m OUTPUT.1.gz
set -eu
help2man=$1 brixrun=$2 version=$3 include=$4 output=$5
settings=$output.settings.h2m
: >"$settings"
# The actions by their index, until brixrun knows no more of them.
index=0
while "$brixrun" --describe $index >"$settings.one" 2>/dev/null; do
    index=$((index + 1))
    action=$(sed -n '1s/ .*//p' "$settings.one")
    # A setting's line starts at the margin ("k  integer, default 10, ..."),
    # its description is indented: a tagged paragraph each.
    {
        echo "[$action SETTINGS]"
        awk '
            NR == 1 { print; next }
            /^$/ { next }
            { gsub(/\\/, "\\e") }
            /^[^ ]/ {
                name = $0; rest = ""
                split_at = index($0, "  ")
                if (split_at > 0) { name = substr($0, 1, split_at - 1); rest = substr($0, split_at + 2) }
                print ".TP"; print ".B " name; if (rest != "") { print rest; print ".br" }; next
            }
            { sub(/^ +/, ""); if ($0 ~ /^[.'\'']/) $0 = "\\&" $0; print; print ".br" }
        ' "$settings.one"
    } >>"$settings"
done
rm -f "$settings.one"
"$help2man" --no-info --section=1 --version-string="$version" --include="$include" --include="$settings" \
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
rm -f "$settings"
