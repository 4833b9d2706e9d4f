#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets the codec of this working tree against that of another revision,
# on this machine: builds the benchmark of REV in a temporary worktree and
# of this tree, as bench.sh does (default build), then runs the two
# alternately, ROUNDS times (3 unless --rounds N; odd rounds start with
# the new one), each run giving medians of 3 repetitions, and prints for
# each benchmark the medians of every round, old then new, and the best of
# the new over the best of the old (below 1 is faster).  On a shared
# machine runs vary by a tenth or more: take ratios within that as a draw.
# Other arguments go to the benchmark, for example
# --benchmark_filter='^kel_text_to_raw/name' --level=avx2 --pool=65536.
#
#   bench-against.sh REV [--rounds N] [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: bench-against.sh REV [--rounds N] [benchmark arguments...]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
rev=$1
shift
rounds=3
args=()
while [ $# -gt 0 ]; do
    case $1 in
    --rounds)
        if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
            usage
        fi
        rounds=$2
        shift
        ;;
    *) args+=("$1") ;;
    esac
    shift
done
old=$(git rev-parse --verify --quiet "$rev^{commit}") || {
    echo "bench-against.sh: $rev names no commit" >&2
    exit 2
}

scripts/setup.sh bench
work=$(mktemp -d "${TMPDIR:-/tmp}/keltools-against-XXXXXX")
trap 'git worktree remove --force "$work/old" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git worktree add --detach "$work/old" "$old" >/dev/null 2>&1
for tree in "$work/old" .; do
    (cd "$tree" && cmake --preset bench >/dev/null &&
        cmake --build --preset bench -j "$(nproc)" --target textcodec_bench >/dev/null)
done

# One line per benchmark and run: which, name, median in ns.
for ((r = 0; r < rounds; r++)); do
    order=(old new)
    [ $((r % 2)) -eq 0 ] || order=(new old)
    for which in "${order[@]}"; do
        tree=.
        [ "$which" = new ] || tree=$work/old
        "$tree/build-bench/bin/textcodec_bench" --benchmark_repetitions=3 \
            --benchmark_report_aggregates_only=true "${args[@]}" 2>/dev/null |
            awk -v which="$which" '
                $1 ~ /_median$/ {
                    scale = $3 == "us" ? 1e3 : $3 == "ms" ? 1e6 : $3 == "s" ? 1e9 : 1
                    name = $1
                    sub(/_median$/, "", name)
                    print which, name, $2 * scale
                }'
    done
done >"$work/runs"

[ -s "$work/runs" ] || {
    echo "bench-against.sh: no benchmark ran (see --benchmark_filter)" >&2
    exit 1
}
echo "new: this tree; old: $rev ($(git rev-parse --short "$old")); medians in ns"
awk '
    !($2 in seen) { seen[$2] = 1; order[++n] = $2 }
    {
        runs[$1, $2] = runs[$1, $2] sprintf(" %9.1f", $3)
        if (!(($1, $2) in best) || $3 < best[$1, $2])
            best[$1, $2] = $3
    }
    END {
        for (k = 1; k <= n; k++) {
            b = order[k]
            if ((("old", b) in best) && (("new", b) in best) && best["old", b] > 0)
                ratio = sprintf("%.2f", best["new", b] / best["old", b])
            else
                ratio = "-"
            printf "%-36s old%s  new%s  new/old %s\n", b, runs["old", b], runs["new", b], ratio
        }
    }' "$work/runs"
