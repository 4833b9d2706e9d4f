#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: sets up the machine, builds the five tools and the stand-in
# KEL runtime into build/bin (no tests, no benchmark), and runs each tool
# once against the stand-in, showing what it printed, its exit status and
# the library calls it made.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh demo
echo "building the tools (about 10 s)..."
# The default preset, as the README's test commands use it: the tests and
# the benchmark stay as the machine allows (AUTO), only the tools and the
# stand-in are built here.
cmake --preset default -DKELTOOLS_TESTS=AUTO -DKELTOOLS_BENCH=AUTO >/dev/null
cmake --build --preset default -j "$(nproc)" \
    --target haltdomain tunedomain listmembers nametrace guichannel kelui zun kelsim >/dev/null

bin=$PWD/build/bin
export KELSIM_DIR=$PWD/build/demo-state PATH=$bin:$PATH
rm -rf "$KELSIM_DIR"
mkdir -m 700 "$KELSIM_DIR"

# show COMMAND...: the command as it can be pasted, then runs it.
show() {
    echo "\$ $*"
    "$@"
}

# run [VAR=VALUE...] TOOL ARGS...: the command as it can be pasted, its
# output, its status and its journal records.
run() {
    local seen status
    seen=0
    [ ! -f "$KELSIM_DIR/journal" ] || seen=$(wc -l <"$KELSIM_DIR/journal")
    echo
    echo "\$ $*"
    set +e
    env "$@" >"$KELSIM_DIR/out"
    status=$?
    set -e
    sed 's/^/  | /' "$KELSIM_DIR/out"
    [ -z "$(tail -c 1 "$KELSIM_DIR/out")" ] || echo "   (no newline at the end)"
    echo "  exit status $status"
    tail -n +"$((seen + 1))" "$KELSIM_DIR/journal" | cut -d ' ' -f 2- | sed 's/^/  journal: /'
}

state() {
    echo "  state (kelsim show):"
    kelsim show | sed 's/^/    /'
}

cat <<TEXT

The tools run against the stand-in KEL runtime (libkelui.so, libzun.so from
kelsim/), not a real KEL system: it keeps a simulated system in a throwaway
state folder.  Every command below can be pasted into a shell in this
folder once the first one has set PATH and KELSIM_DIR:

\$ export PATH=$bin:\$PATH KELSIM_DIR=$KELSIM_DIR
TEXT
show kelsim init
show kelsim domain DOM maxload 10
show kelsim set SET alpha beta gamma
cat <<TEXT

For each tool: the command, what it printed ("| " lines), its exit status,
and "journal:" lines, the library calls that the stand-in recorded for it.

The simulated system at the start:
TEXT
state
run tunedomain DOM maxload 20
state
run tunedomain DOM maxload
run listmembers SET
run nametrace 1
run nametrace on
run haltdomain DOM
state
# guichannel carries no run path of its own: it finds the libraries
# through LD_LIBRARY_PATH, which is part of the command shown.
run LD_LIBRARY_PATH="$bin" guichannel

cat <<TEXT

The tools are in $bin.  To rerun one by hand against the same state:

    export PATH=$bin:\$PATH KELSIM_DIR=$KELSIM_DIR
    kelsim domain DOM maxload 10
    tunedomain DOM maxload 30; echo "status \$?"
    kelsim show

Their manual pages, and kelsim(1) for the stand-in and the faults it can
stage (KELSIM_FAULTS):

    man -l src/rtl/haltdomain.1         # and src/rtl/tunedomain.1
    man -l src/utilities/listmembers.1  # and nametrace.1, guichannel.1
    man -l kelsim/kelsim.1

All tests: scripts/test.sh, then
    cmake --preset default && cmake --build --preset default && ctest --preset default
TEXT
