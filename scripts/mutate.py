#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation testing: do the quick tests catch a small fault?

Changes one operator or constant at a time in the sources of the tools,
their support code and the stand-in (a seeded random sample of every place
where such a change can be made), rebuilds, and runs the quick tests
(ctest -LE slow).  A change that some test fails on is caught; one that
every test passes survives.  A change that leaves the object code of its
file as it was cannot alter behaviour and is set apart, not counted; so is
one that does not compile.  Prints each change as it is decided, then the
score and the survivors.

    scripts/mutate.py [--seed N] [--count N] [--folder DIR] [FILE...]

The work is done in a copy of the tracked files (build-mutate/ by
default), so the working tree is never changed.  Takes about half a
minute a change on two cores.  Not part of the test command.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FILES = [
    "src/rtl/haltdomain.cpp", "src/rtl/tunedomain.cpp",
    "src/utilities/listmembers.cpp", "src/utilities/nametrace.cpp", "src/utilities/guichannel.cpp",
    "src/common/toolsupport.cpp",
    "kelsim/faults.cpp", "kelsim/files.cpp", "kelsim/files_posix.cpp", "kelsim/journal.cpp",
    "kelsim/kelui.cpp", "kelsim/kelsimctl.cpp", "kelsim/state.cpp", "kelsim/zun.cpp",
]

# (pattern, replacement): each match of the pattern is one place a change
# can be made.  Comparisons and arithmetic only between blanks, so that
# templates, includes, pointers and increments are left alone.
MUTATIONS = [
    (r"==", "!="), (r"!=", "=="),
    (r"(?<= )<=(?= )", "<"), (r"(?<= )>=(?= )", ">"),
    (r"(?<= )<(?= )", "<="), (r"(?<= )>(?= )", ">="),
    (r"&&", "||"), (r"\|\|", "&&"),
    (r"(?<= )\+(?= )", "-"), (r"(?<= )-(?= )", "+"),
    (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
    (r"(?<![\w.])(\d+)(?![\w.])", None),  # a whole number: one more, or 1 for 0
    (r"\bbreak;", "continue;"),
    (r"(?<=[(\s])!(?=[\w(])", ""),  # a negation dropped
]


def strip_literals(line):
    """The line with strings, characters and comments blanked out."""
    out, i, quote = [], 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                out.append("  ")
                i += 2
                continue
            if c == quote:
                quote = None
            out.append(" ")
        elif c in "\"'":
            quote = c
            out.append(" ")
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    return "".join(out).ljust(len(line))


def sites(path):
    """Every place in the file where a change can be made."""
    found = []
    in_comment = False
    with open(os.path.join(ROOT, path)) as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines):
        stripped = line.strip()
        if in_comment:
            if "*/" in stripped:
                in_comment = False
            continue
        if stripped.startswith("/*"):
            in_comment = "*/" not in stripped
            continue
        if stripped.startswith(("#", "*", "//")) or "static_assert" in stripped:
            continue
        code = strip_literals(line)
        for pattern, replacement in MUTATIONS:
            for m in re.finditer(pattern, code):
                if replacement is None:
                    value = int(m.group(1))
                    new = "1" if value == 0 else str(value + 1)
                else:
                    new = replacement
                found.append((path, number, m.start(), m.end(), new))
    return lines, found


def run(cmd, cwd, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, text=True)


def objects_of(build, path):
    """The stripped object code of every object built from path, by name."""
    name = os.path.basename(path) + ".o"
    code = {}
    for folder, _, files in os.walk(build):
        if name in files:
            obj = os.path.join(folder, name)
            stripped = obj + ".stripped"
            subprocess.run(["objcopy", "--strip-debug", "--remove-section=.comment", obj, stripped],
                           check=True)
            with open(stripped, "rb") as f:
                code[obj] = hashlib.sha256(f.read()).hexdigest()
            os.unlink(stripped)
    return code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--folder", default=os.path.join(ROOT, "build-mutate"))
    parser.add_argument("files", nargs="*", default=DEFAULT_FILES)
    args = parser.parse_args()

    source = os.path.join(args.folder, "src")
    build = os.path.join(args.folder, "build")
    shutil.rmtree(args.folder, ignore_errors=True)
    os.makedirs(source)
    tracked = run(["git", "ls-files", "-z"], ROOT).stdout.split("\0")
    for f in filter(None, tracked):
        os.makedirs(os.path.dirname(os.path.join(source, f)), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, f), os.path.join(source, f))

    jobs = str(os.cpu_count() or 2)
    print(f"mutate: building the unchanged sources in {build}", flush=True)
    if run(["cmake", "-S", source, "-B", build, "-DKELTOOLS_TESTS=ON", "-DKELTOOLS_BENCH=OFF",
            "-DKELTOOLS_FUZZ=OFF"], ROOT).returncode != 0 or \
            run(["cmake", "--build", build, "-j", jobs], ROOT).returncode != 0:
        sys.exit("mutate: the unchanged sources do not build")
    quick = ["ctest", "--test-dir", build, "-LE", "slow", "-j", jobs, "--timeout", "60",
             "--stop-on-failure"]
    if run(quick, ROOT).returncode != 0:
        sys.exit("mutate: the quick tests fail on the unchanged sources")

    everything = []
    originals = {}
    unchanged = {}  # each file's object code as built from the sources as they are
    for path in args.files:
        originals[path], found = sites(path)
        everything += found
        unchanged[path] = objects_of(build, path)
    chosen = random.Random(args.seed).sample(everything, min(args.count, len(everything)))
    print(f"mutate: {len(chosen)} of {len(everything)} possible changes, seed {args.seed}", flush=True)

    caught, survived, same, broken = [], [], [], []
    for path, number, start, end, new in chosen:
        lines = list(originals[path])
        old_line = lines[number]
        lines[number] = old_line[:start] + new + old_line[end:]
        what = f"{path}:{number + 1}: '{old_line[start:end]}' -> '{new}': {old_line.strip()}"
        target = os.path.join(source, path)
        with open(target, "w") as f:
            f.write("\n".join(lines))
        try:
            if run(["cmake", "--build", build, "-j", jobs], ROOT).returncode != 0:
                broken.append(what)
                verdict = "does not compile"
            elif objects_of(build, path) == unchanged[path]:
                same.append(what)
                verdict = "same object code, cannot alter behaviour"
            else:
                try:
                    passed = run(quick, ROOT, timeout=600).returncode == 0
                except subprocess.TimeoutExpired:
                    passed = False
                (survived if passed else caught).append(what)
                verdict = "SURVIVED" if passed else "caught"
        finally:
            with open(target, "w") as f:
                f.write("\n".join(originals[path]))
        print(f"  {verdict}: {what}", flush=True)
    run(["cmake", "--build", build, "-j", jobs], ROOT)

    counted = len(caught) + len(survived)
    score = 100.0 * len(caught) / counted if counted else 100.0
    print(f"\nmutate: caught {len(caught)} of {counted} changes that alter the object code "
          f"({score:.0f}%); {len(same)} left it unchanged, {len(broken)} did not compile")
    if survived:
        print("survivors:")
        for what in survived:
            print(f"  {what}")


if __name__ == "__main__":
    main()
