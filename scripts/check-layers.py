#!/usr/bin/env python3
"""Checks the includes of src/ against the layer table (cmake/layers.txt).

A file in src/<layer>/ may include headers of its own layer and of every layer its layer uses,
directly or through another. Any other include runs up or sideways and is named. Tests
(*_test.cpp), benchmarks (*_bench.cpp) and fuzz harnesses (*_fuzz.cpp) beside the code are held
to the same table as their folder: a test of a lower layer that needs the command table or the
page's JSON belongs in src/app/. Besides, they may include the test helpers under tests/
("support/..."), and benchmarks those under bench/ ("bench/..."); the code itself may not.
An include written with "../" or "./" is named wherever it is, in src/ and in tests/: it escapes
the include path each layer is given, so the build would let it through. The table must name
every folder of src/ and have no cycle.

usage: check-layers.py [--src DIR] [--tests DIR] [--table FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
LAYERED = re.compile(r"([A-Za-z0-9_]+)/")
RELATIVE = re.compile(r"(^|/)\.\.?/")
BESIDE = re.compile(r"_(test|bench|fuzz)\.cpp$")
SOURCES = (".cpp", ".hpp", ".h", ".mm")
# Helper folders outside src/ that code beside the code may include: the test helpers under
# tests/ (tests, benchmarks and fuzz harnesses) and the benchmarks' own under bench/.
HELPERS = {"test": {"support"}, "bench": {"support", "bench"}, "fuzz": {"support"}}


def read_table(path):
    uses = {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, sep, rest = line.partition(":")
            if not sep or not re.fullmatch(r"[a-z]+", name.strip()):
                sys.exit(f"{path}:{n}: expected 'layer: used layers'")
            uses[name.strip()] = rest.split()
    return uses


def find_cycle(uses):
    state = {}

    def visit(layer, path):
        state[layer] = "open"
        for used in uses.get(layer, []):
            if state.get(used) == "open":
                return path + [layer, used]
            if used not in state:
                found = visit(used, path + [layer])
                if found:
                    return found
        state[layer] = "done"
        return None

    for layer in uses:
        if layer not in state:
            found = visit(layer, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def closure(uses, layer):
    seen, todo = {layer}, [layer]
    while todo:
        for used in uses.get(todo.pop(), []):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:  # the header, and whether it was written in quotes
                yield n, m.group(1) or m.group(2), m.group(1) is not None


def sources(base, skip=()):
    for dirpath, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if os.path.join(dirpath, d) not in skip)
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(dirpath, name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", default=os.path.join(root, "src"))
    ap.add_argument("--tests", default=os.path.join(root, "tests"),
                    help="checked for relative includes only, its layers/ (these fixtures) left out")
    ap.add_argument("--table", default=os.path.join(root, "cmake", "layers.txt"))
    args = ap.parse_args()

    uses = read_table(args.table)
    problems = []
    for layer, used in uses.items():
        for u in used:
            if u not in uses:
                problems.append(f"{args.table}: {layer} uses {u}, which is no layer")
    cycle = find_cycle(uses)
    if cycle:
        problems.append(f"{args.table}: the layers form a cycle: {' -> '.join(cycle)}")

    folders = sorted(d for d in os.listdir(args.src) if os.path.isdir(os.path.join(args.src, d)))
    for folder in folders:
        if folder not in uses:
            problems.append(f"src/{folder}/ is in no layer of {args.table}")

    def relative(shown, n, header):
        problems.append(f"{shown}:{n}: includes \"{header}\" by a relative path, which escapes the "
                        "layer's include path; name it from its folder")

    for path in sources(args.src):
        rel = os.path.relpath(path, args.src)
        shown = f"src/{rel}"
        folder = rel.split(os.sep)[0] if os.sep in rel else None
        kind = BESIDE.search(path)
        kind = kind.group(1) if kind else None
        allowed = closure(uses, folder) if folder in uses else None
        for n, header, quoted in includes(path):
            if RELATIVE.search(header):
                relative(shown, n, header)
                continue
            m = LAYERED.match(header)
            if not quoted or not m or allowed is None:
                continue
            top = m.group(1)
            if top in allowed or (kind and top in HELPERS[kind] and top not in uses):
                continue
            what = {"test": "its test", "bench": "its benchmark", "fuzz": "its fuzz harness"}
            who = f"{folder} ({what[kind]})" if kind else folder
            problems.append(f"{shown}:{n}: {who} includes \"{header}\", which it does not use")

    if os.path.isdir(args.tests):
        # This check's own fixtures hold planted problems on purpose.
        fixtures = os.path.join(args.tests, "layers")
        for path in sources(args.tests, skip={fixtures}):
            shown = "tests/" + os.path.relpath(path, args.tests)
            for n, header, _ in includes(path):
                if RELATIVE.search(header):
                    relative(shown, n, header)

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers: {len(folders)} folders, every include allowed, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
