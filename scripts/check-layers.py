#!/usr/bin/env python3
"""Checks the includes of src/ against the layer table (cmake/layers.txt).

A file in src/<layer>/ may include headers of its own layer and of every layer its layer uses,
directly or through another. Any other include runs up or sideways and is named. The table must
name every folder of src/ and have no cycle. Tests and benchmarks beside the code are not checked:
they link everything.

usage: check-layers.py [--src DIR] [--table FILE]
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"')
NOT_CHECKED = re.compile(r"_(test|bench|fuzz)\.cpp$")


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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", default=os.path.join(root, "src"))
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

    for folder in folders:
        if folder not in uses:
            continue
        allowed = closure(uses, folder)
        base = os.path.join(args.src, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".h")) or NOT_CHECKED.search(name):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, args.src)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1) not in allowed:
                            problems.append(f"src/{rel}:{n}: {folder} includes "
                                            f"\"{line.split(chr(34))[1]}\", which it does not use")

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)")
        return 1
    print(f"layers: {len(folders)} folders, every include allowed, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
