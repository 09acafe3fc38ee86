#!/usr/bin/env python3
"""What the bundle's programs need from outside it: every library each Mach-O file in
Contents/MacOS and Contents/Frameworks names (otool -L) must be part of macOS (/usr/lib,
/System/Library) or sit inside the bundle (@rpath, @executable_path or @loader_path names that
resolve to a file in it). A player's Mac has no Homebrew: a library from /opt/homebrew or
/usr/local fails the check with its path.

  check-linked.py BUNDLE
  check-linked.py BUNDLE --otool-output FILE   (otool -L's text from a file: the test on Linux)
"""
import os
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


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--otool-output"):
        print(__doc__)
        return 2
    bundle = os.path.abspath(argv[1])
    if len(argv) == 4:
        with open(argv[3]) as f:
            needs = parse(f.read())
    else:
        files = programs(bundle)
        if not files:
            print(f"FAIL: no program in {bundle}/Contents/MacOS")
            return 1
        run = subprocess.run(["otool", "-L"] + files, capture_output=True, text=True)
        if run.returncode != 0:
            print("FAIL: otool -L: " + run.stderr)
            return 1
        needs = parse(run.stdout)
    problems = check(bundle, needs)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print(f"linked libraries ok: {sum(len(v) for v in needs.values())} in {len(needs)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
