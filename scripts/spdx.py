#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The licence line at the top of every source file.

    python3 scripts/spdx.py [ROOT]            puts the line into every file that lacks it
    python3 scripts/spdx.py --check [ROOT]    lists the files that lack it; exit 1 when one does

A .cpp or .h file starts with "// SPDX-License-Identifier: GPL-3.0-or-later", a .sh or .py
file with the same after "# ", on its second line when the first is a shebang. ROOT (the
folder above this script by default) is searched whole but for build/ at its top, hidden
folders, and corpus folders, which hold test data rather than source.
"""
import os
import sys

LICENCE = "SPDX-License-Identifier: GPL-3.0-or-later"
COMMENT = {".cpp": "//", ".h": "//", ".sh": "#", ".py": "#"}


def source_files(root):
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = sorted(
            name for name in subfolders
            if not name.startswith(".") and name != "corpus" and not (folder == root and name == "build"))
        for name in sorted(names):
            if os.path.splitext(name)[1] in COMMENT:
                yield os.path.join(folder, name)


def licence_line(path):
    return f"{COMMENT[os.path.splitext(path)[1]]} {LICENCE}".encode()


def where_it_belongs(lines):
    """Index of the line that must hold the licence line: after a shebang, else the first."""
    return 1 if lines and lines[0].startswith(b"#!") else 0


def has_line(path):
    with open(path, "rb") as file:
        lines = file.read().splitlines()
    at = where_it_belongs(lines)
    return len(lines) > at and lines[at] == licence_line(path)


def add_line(path):
    """Puts the line in its place; one found elsewhere in the file moves there."""
    with open(path, "rb") as file:
        lines = file.read().splitlines(keepends=True)
    wanted = licence_line(path)
    lines = [line for line in lines if line.rstrip(b"\r\n") != wanted]
    ending = b"\r\n" if lines and lines[0].endswith(b"\r\n") else b"\n"
    at = where_it_belongs(lines)
    if at == 1 and not lines[0].endswith(b"\n"):
        lines[0] += ending
    lines.insert(at, wanted + ending)
    with open(path, "wb") as file:
        file.write(b"".join(lines))


def main(arguments):
    check = "--check" in arguments
    rest = [a for a in arguments if a != "--check"]
    if len(rest) > 1 or any(a.startswith("-") for a in rest):
        print("usage: spdx.py [--check] [ROOT]", file=sys.stderr)
        return 2
    root = os.path.abspath(rest[0] if rest else os.path.join(os.path.dirname(__file__), ".."))
    lacking = [path for path in source_files(root) if not has_line(path)]
    for path in lacking:
        relative = os.path.relpath(path, root)
        if check:
            print(f"{relative}: no '{licence_line(path).decode()}' at its top")
        else:
            add_line(path)
            print(f"{relative}: licence line added")
    return 1 if check and lacking else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
