#!/usr/bin/env python3
"""What the bundle's programs need from outside it: every library each Mach-O file in
Contents/MacOS and Contents/Frameworks names (otool -L) must be part of macOS (/usr/lib,
/System/Library) or sit inside the bundle (@rpath, @executable_path or @loader_path names that
resolve to a file in it). A player's Mac has no Homebrew: a library from /opt/homebrew or
/usr/local fails the check with its path.

With --min-macos, every Mach-O file (and every member of the static archives given with
--archive, the libraries linked into the executable) must also be built for that macOS or an
older one: the minimum system of each (LC_BUILD_VERSION's minos, or LC_VERSION_MIN_MACOSX's
version, from otool -l) may not be newer. An object built for a newer macOS may call what the
older one lacks, and the linker only warns about it.

  check-linked.py BUNDLE [--min-macos VERSION] [--archive FILE.a ...]
  check-linked.py BUNDLE --otool-output FILE            (otool -L's text from a file: Linux)
  check-linked.py BUNDLE --min-macos VERSION --otool-l-output FILE   (otool -l's text)
  check-linked.py --newest-minimum FILE ...             (prints the newest minimum system)
"""
import argparse
import os
import re
import subprocess
import sys

SYSTEM = ("/usr/lib/", "/System/Library/")


def programs(bundle):
    found = []
    for folder in ("MacOS", "Frameworks"):
        top = os.path.join(bundle, "Contents", folder)
        for dirpath, _, filenames in os.walk(top):
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    magic = f.read(4)
                # Mach-O (either byte order, 32 or 64 bits) or a universal binary.
                if magic in (b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe", b"\xfe\xed\xfa\xcf",
                             b"\xfe\xed\xfa\xce", b"\xca\xfe\xba\xbe"):
                    found.append(path)
    return found


def parse(text):
    """otool -L's text: {binary: [library, ...]}."""
    needs, current = {}, None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            current = line.rstrip().rstrip(":")
            needs.setdefault(current, [])
        elif current is not None:
            needs[current].append(line.strip().split(" (compatibility")[0].strip())
    return needs


def resolve(bundle, binary, name):
    """The file inside the bundle a relative install name means, or None."""
    contents = os.path.join(bundle, "Contents")
    for prefix, base in (("@executable_path/", os.path.join(contents, "MacOS")),
                         ("@loader_path/", os.path.dirname(binary)),
                         ("@rpath/", os.path.join(contents, "Frameworks"))):
        if name.startswith(prefix):
            path = os.path.normpath(os.path.join(base, name[len(prefix):]))
            inside = path.startswith(os.path.normpath(contents) + os.sep)
            return path if inside else None
    return None


def check(bundle, needs, exists=os.path.isfile):
    problems = []
    for binary, libraries in needs.items():
        own = os.path.basename(binary)
        for name in libraries:
            if name.startswith(SYSTEM):
                continue
            if name.startswith("@"):
                path = resolve(bundle, binary, name)
                if path and (exists(path) or os.path.basename(path) == own):
                    continue
            problems.append(f"{binary} needs {name}, which is neither part of macOS nor inside "
                            "the bundle")
    return problems


# LC_BUILD_VERSION's platform number for macOS; other platforms' objects are not ours to judge.
MACOS_PLATFORM = "1"


def version(text):
    """'11.0' -> (11, 0); None for text that is not a version."""
    if not re.fullmatch(r"\d+(\.\d+){0,2}", text or ""):
        return None
    parts = [int(p) for p in text.split(".")]
    return tuple(parts + [0] * (3 - len(parts)))


def shown(v):
    return ".".join(str(p) for p in (v[:2] if v[2] == 0 else v))


def minimums(text):
    """otool -l's text: {file or archive member: (major, minor, patch)}. A file's header is a line
    in the first column that ends with a colon ("path:", "archive(member.o):", "path
    (architecture arm64):"); its load commands follow, each from a "Load command N" line."""
    found, current, command, fields = {}, None, None, {}

    def close():
        if current is None or command is None:
            return
        if command == "LC_BUILD_VERSION" and fields.get("platform") == MACOS_PLATFORM:
            v = version(fields.get("minos"))
        elif command == "LC_VERSION_MIN_MACOSX":
            v = version(fields.get("version"))
        else:
            return
        if v and (current not in found or v > found[current]):
            found[current] = v

    for line in text.splitlines():
        if not line.strip():
            continue
        words = line.split()
        if not line[0].isspace():
            close()
            command, fields = None, {}
            if line.rstrip().endswith(":") and not line.startswith("Archive :"):
                current = line.rstrip()[:-1]
            continue
        if words[0] == "cmd" and len(words) > 1:
            command = words[1]
        elif len(words) > 1:
            fields.setdefault(words[0], words[1])
    close()
    return found


def check_minimums(found, target):
    return [f"{name} needs macOS {shown(v)}, newer than the deployment target {shown(target)}"
            for name, v in sorted(found.items()) if v > target]


def otool(flag, files):
    run = subprocess.run(["otool", flag] + files, capture_output=True, text=True)
    if run.returncode != 0:
        print(f"FAIL: otool {flag}: " + run.stderr)
        return None
    return run.stdout


def main(argv):
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("bundle", nargs="?")
    ap.add_argument("--otool-output")
    ap.add_argument("--otool-l-output")
    ap.add_argument("--min-macos")
    ap.add_argument("--archive", action="append", default=[])
    ap.add_argument("--newest-minimum", nargs="+")
    args = ap.parse_args(argv[1:])

    if args.newest_minimum:
        text = otool("-l", args.newest_minimum)
        if text is None:
            return 1
        found = minimums(text)
        if not found:
            print("FAIL: no minimum system in " + " ".join(args.newest_minimum))
            return 1
        print(shown(max(found.values())))
        return 0
    if not args.bundle:
        print(__doc__)
        return 2
    target = None
    if args.min_macos is not None:
        target = version(args.min_macos)
        if target is None:
            print(f"FAIL: --min-macos {args.min_macos} is not a version")
            return 2

    bundle = os.path.abspath(args.bundle)
    problems, checked = [], []
    files = None
    if args.otool_output or args.otool_l_output:
        if args.otool_output:
            with open(args.otool_output) as f:
                needs = parse(f.read())
            problems += check(bundle, needs)
            checked.append(f"linked libraries ok: {sum(len(v) for v in needs.values())} in "
                           f"{len(needs)} file(s)")
        if args.otool_l_output and target:
            with open(args.otool_l_output) as f:
                found = minimums(f.read())
            problems += check_minimums(found, target)
            checked.append(f"minimum systems ok: {len(found)} file(s) for macOS {shown(target)}")
    else:
        files = programs(bundle)
        if not files:
            print(f"FAIL: no program in {bundle}/Contents/MacOS")
            return 1
        text = otool("-L", files)
        if text is None:
            return 1
        needs = parse(text)
        problems += check(bundle, needs)
        checked.append(f"linked libraries ok: {sum(len(v) for v in needs.values())} in "
                       f"{len(needs)} file(s)")
        if target:
            text = otool("-l", files + args.archive)
            if text is None:
                return 1
            found = minimums(text)
            missing = [f for f in files if f not in found]
            problems += [f"{f} names no minimum system (no LC_BUILD_VERSION)" for f in missing]
            problems += check_minimums(found, target)
            checked.append(f"minimum systems ok: {len(found)} file(s) for macOS {shown(target)}")
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    for line in checked:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
