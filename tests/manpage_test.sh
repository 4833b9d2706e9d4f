#!/bin/sh
# SPDX-License-Identifier: MIT
# A manual page renders without a warning, names this version of keltools
# in its footer, has its sections in the order of man-pages(7), says in
# EXAMPLES what each example shows, and links the family in SEE ALSO:
# every page it names there is one of ours (or a system page it lists
# below), and a tool's page names kelsim(1).
#
#   manpage_test.sh PAGE VERSION OTHER-PAGE...
page=$1 version=$2
shift 2
out=$(groff -mandoc -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
if ! grep -q "^\.TH .* \"keltools $version\"" "$page"; then
    echo "$page does not name keltools $version"
    exit 1
fi

# The usual sections in man-pages(7)'s order; a section of the page's own
# (FAULTS, SECURITY) may stand anywhere between them.
order="NAME LIBRARY SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS EXIT_STATUS RETURN_VALUE ERRORS
ENVIRONMENT FILES ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES AUTHORS
REPORTING_BUGS COPYRIGHT SEE_ALSO"
last=0
for section in $(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | tr ' ' _); do
    place=$(echo $order | tr ' ' '\n' | grep -nx "$section" | cut -d: -f1)
    [ -n "$place" ] || continue
    if [ "$place" -lt "$last" ]; then
        echo "$page: $section is out of man-pages(7) order"
        exit 1
    fi
    last=$place
done

# EXAMPLES: text that says what is shown comes before the first example.
examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page")
if [ -n "$examples" ] && echo "$examples" | sed -n '2p' | grep -q '^\.EX'; then
    echo "$page: an example in EXAMPLES does not say what it shows"
    exit 1
fi

# SEE ALSO names pages that exist.
names=""
for other in "$@"; do
    names="$names $(basename "$other")"
done
see=$(sed -n '/^\.SH SEE ALSO/,/^\.SH /p' "$page" | sed -n 's/^\.BR \([a-z_]*\) (\([0-9]\)).*/\1.\2/p')
if [ -z "$see" ]; then
    echo "$page names no page in SEE ALSO"
    exit 1
fi
for ref in $see; do
    case " $names ldconfig.8 ld.so.8 " in
    *" $ref "*) ;;
    *)
        echo "$page: SEE ALSO names $ref, which is no page of keltools"
        exit 1
        ;;
    esac
done
case $(basename "$page") in
*.1 | textcodec.3)
    if [ "$(basename "$page")" != kelsim.1 ] && ! echo "$see" | grep -qx kelsim.1; then
        echo "$page: SEE ALSO does not name kelsim(1)"
        exit 1
    fi
    ;;
esac
