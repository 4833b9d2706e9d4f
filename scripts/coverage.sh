#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/ and kelsim/ over every test.  Builds the
# coverage preset (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# source-based coverage), runs every test, slow ones included, merges the
# counts of every process the tests started (the tools, the stand-in's
# libraries and kelsim among them), prints the figures per file and in
# total, and writes an HTML report to build-coverage/coverage/index.html.
#
#   coverage.sh [--no-build] [CMAKE-ARGUMENT...]
#
# --no-build takes the build folder as it is (the test command builds it
# first).  The status is 1 when a test fails or a figure falls below its
# floor, so that a change that leaves code untested is seen.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build-coverage

# Floors in percent, each the lowest figure of the runs measured, rounded
# down: raise them as tests are added, never lower them to let a change
# in.  Where runs differ (the tools' and the stand-in's branches that a
# race between a callback and a deadline decides: listmembers' branches
# gave 92.9% to 94.1% in five runs) the floor is one point lower still.  The codec's
# kernels are counted only where the processor runs every level of them.
#        area                           lines  branches
floors=(
    "src/textcodec/textcodec.cpp"       100    97
    "src/textcodec/textcodec_convert.h" 96     97
    "src/textcodec/"                    86     94
    "src/common/"                       92     79
    "src/rtl/"                          100    100
    "src/utilities/"                    97     91
    "kelsim/"                           93     79
    "total"                             89     85
)
every_level=1
for flag in avx2 avx512bw avx512_vbmi2; do
    grep -qw "$flag" /proc/cpuinfo || every_level=0
done

build=1
if [ "${1:-}" = --no-build ]; then
    build=0
    shift
fi
if [ $build -eq 1 ]; then
    cmake --preset coverage "$@" >/dev/null && cmake --build --preset coverage -j "$(nproc)" || exit 1
fi

profiles=$dir/profiles
rm -rf "$profiles" "$dir/coverage"
mkdir -p "$profiles"
status=0
# The test preset names each process's profile file in $profiles.
ctest --preset coverage -j "$(nproc)" || status=1

llvm=$(ls -d /usr/lib/llvm-*/bin 2>/dev/null | sort -V | tail -1)
# Thousands of files: their names go in a list, not on the command line.
# A process that a test kills, or that fails a test by a signal, can
# leave a profile cut short: it is named as a warning and left out, and
# the tests' own failure is what fails the step.
find "$profiles" -name '*.profraw' >"$dir/profiles.list"
"$llvm/llvm-profdata" merge -sparse -failure-mode=all -f "$dir/profiles.list" \
    -o "$dir/coverage.profdata" || exit 1

# Every program and library of the build that was counted, the fuzz target
# apart (its counts were kept out of the report).
objects=()
for f in "$dir"/bin/*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    case $f in *textcodec_fuzz) continue ;; esac
    objects+=(-object "$f")
done
filter=(-ignore-filename-regex='^(/usr/|.*/tests/|.*/bench/)')
# The first -object is the main one; llvm-cov takes it without the flag.
objects=("${objects[@]:1}")

report=$dir/coverage.txt
"$llvm/llvm-cov" report -instr-profile="$dir/coverage.profdata" "${filter[@]}" \
    -show-region-summary=false -show-functions=false "${objects[@]}" >"$report" || exit 1
cat "$report"
"$llvm/llvm-cov" show -instr-profile="$dir/coverage.profdata" "${filter[@]}" -format=html \
    -show-branches=count -output-dir="$dir/coverage" "${objects[@]}" >/dev/null || exit 1
echo "HTML report: $dir/coverage/index.html"

# area_figures AREA: the lines and branches of an area, covered and in
# all, summed over its files' rows of the report (or its TOTAL row).
area_figures() {
    awk -v area="$1" '
        # Columns: file ... lines, missed, cover, branches, missed, cover.
        NF >= 7 && $(NF - 5) ~ /^[0-9]+$/ && (area == "total" ? $1 == "TOTAL" : index($1, area) == 1) {
            lines += $(NF - 5); lmiss += $(NF - 4); br += $(NF - 2); bmiss += $(NF - 1)
        }
        END { printf "%d %d %d %d\n", lines - lmiss, lines, br - bmiss, br }' "$report"
}

echo
printf '%-36s %8s %8s %10s %8s\n' area lines floor branches floor
i=0
while [ $i -lt ${#floors[@]} ]; do
    area=${floors[$i]} line_floor=${floors[$((i + 1))]} branch_floor=${floors[$((i + 2))]}
    i=$((i + 3))
    if [ $every_level -eq 0 ] && { [ "$area" = src/textcodec/ ] || [ "$area" = total ]; }; then
        echo "$area: no floor: this processor does not run every level of the codec's kernels"
        continue
    fi
    read -r lhit lall bhit ball <<<"$(area_figures "$area")"
    if [ "$lall" -eq 0 ]; then
        echo "$area: no files in the report"
        status=1
        continue
    fi
    lpct=$(awk -v a="$lhit" -v b="$lall" 'BEGIN { printf "%.1f", 100 * a / b }')
    bpct=$(awk -v a="$bhit" -v b="$ball" 'BEGIN { printf "%.1f", b ? 100 * a / b : 100 }')
    verdict=""
    if awk -v p="$lpct" -v f="$line_floor" -v q="$bpct" -v g="$branch_floor" \
        'BEGIN { exit !(p < f || q < g) }'; then
        verdict="  below the floor"
        status=1
    fi
    printf '%-36s %7s%% %7s%% %9s%% %7s%%%s\n' "$area" "$lpct" "$line_floor" "$bpct" "$branch_floor" "$verdict"
done
exit $status
