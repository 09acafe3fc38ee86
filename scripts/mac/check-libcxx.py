#!/usr/bin/env python3
"""Compiles sources the way a Mac's compiler reads them, on Linux: clang with LLVM's own standard
library (-stdlib=libc++, the library Apple's is cut from), syntax only, with each file's flags
from the build's compile_commands.json. GCC's library has things Apple's lacks (floating-point
std::from_chars, say); this check fails where a Mac build would.

  check-libcxx.py BUILD_DIR SOURCE_ROOT FOLDER [--tree [--built-only]] [--compiler clang++]
  check-libcxx.py BUILD_DIR SOURCE_ROOT FILE --flags-of FOLDER [-DNAME=VALUE ...]

FOLDER (relative to SOURCE_ROOT) is checked file by file: every .cpp in it (and below it with
--tree), each with every distinct set of flags the build compiles it with (the Apple-only sources
also under TOR_APPLE_CHECK). A source no target of this build compiles (a benchmark in a build
without them, say) borrows the flags of its folder's other sources; with --built-only it is left
out (the planted-fault fixtures among the tests are meant not to compile). The second form compiles one
file with the flags of a folder's sources and the definitions given (the planted-fault tests).
"""
import argparse
import json
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PRELUDE = os.path.join(HERE, "..", "..", "cmake", "libcxx-check", "prelude.hpp")


def flags_of(entry):
    """The flags of a compile_commands entry that matter to the front end, without the compiler,
    the output and the source itself."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a == entry["file"] or a.startswith("-o"):
            continue
        out.append(a)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root")
    parser.add_argument("folder")
    parser.add_argument("--tree", action="store_true")
    parser.add_argument("--built-only", action="store_true")
    parser.add_argument("--compiler", default="clang++")
    parser.add_argument("--flags-of")
    a, defines = parser.parse_known_args()
    if any(not d.startswith("-D") for d in defines):
        parser.error(f"unknown arguments {defines}")

    root = os.path.realpath(a.root)
    folder = os.path.join(root, a.folder)
    with open(os.path.join(a.build, "compile_commands.json")) as f:
        database = json.load(f)

    flags = {}  # source -> distinct flag lists, in the build's order
    for entry in database:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        fl = flags_of(entry)
        if fl not in flags.setdefault(path, []):
            flags[path].append(fl)

    probe = subprocess.run([a.compiler, "-std=c++20", "-stdlib=libc++", "-fsyntax-only", "-x", "c++",
                            "-"], input="#include <charconv>\n", capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"FAIL: {a.compiler} cannot compile with LLVM's libc++ (Debian: libc++-14-dev and "
              f"libc++abi-14-dev; scripts/install-deps.sh installs them)\n{probe.stderr}")
        return 1

    sources = []
    if a.flags_of:
        near = [s for s in flags if os.path.dirname(s) == os.path.join(root, a.flags_of)]
        if not near:
            print(f"FAIL: no target of this build compiles anything in {a.flags_of}")
            return 1
        flags[folder] = [flags[near[0]][0] + defines]
        sources = [folder]
    else:
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            sources += [os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith(".cpp")]
            if not a.tree:
                break
    if not sources:
        print(f"nothing to compile in {a.folder} (headers only)")
        return 0

    failed = 0
    for source in sources:
        variants = flags.get(source)
        if not variants and a.built_only:
            continue
        if not variants:
            near = [s for s in flags if os.path.dirname(s) == os.path.dirname(source)]
            if not near:
                print(f"FAIL: {os.path.relpath(source, root)}: no target of this build compiles it "
                      "or anything beside it")
                failed += 1
                continue
            variants = [flags[near[0]][0]]
        for fl in variants:
            command = [a.compiler, "-stdlib=libc++", "-fsyntax-only", "-include", PRELUDE] + fl + [source]
            run = subprocess.run(command, capture_output=True, text=True)
            name = os.path.relpath(source, root)
            defines = [f for f in fl if f.startswith("-DTOR_APPLE") or f.startswith("-DTOR_HTTP")]
            label = name + (" " + " ".join(defines) if defines else "")
            if run.returncode != 0:
                failed += 1
                print(f"FAIL: {label}\n{run.stderr}")
            else:
                if run.stderr.strip():
                    print(run.stderr, end="")
                print(f"ok: {label}")
    if failed:
        print(f"{failed} compile(s) failed with libc++")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
