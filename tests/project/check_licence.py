#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The licence files say what the programs show.

    check_licence.py ROOT

LICENSE must be the GPL-3.0 text byte for byte, as Debian ships it in
/usr/share/common-licenses/GPL-3. Every entry ("- NAME: ..." or "- NAME (...)") of NOTICE's
sections "Data shipped with the programs" and "Libraries the programs use" must be named on
the window's help page resources/help/licence.html, which the About box sends the reader to.
Prints one line per fault and exits 1 when there is one.
"""
import html
import os
import re
import sys

GPL_TEXT = "/usr/share/common-licenses/GPL-3"
SHOWN_SECTIONS = ("Data shipped with the programs", "Libraries the programs use")


def sections(text):
    """{heading: [lines]} of a text whose headings are underlined with dashes."""
    lines = text.splitlines()
    found = {}
    current = None
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and re.fullmatch(r"-{3,}", lines[i + 1]) and line.strip():
            current = line.strip()
            found[current] = []
        elif current is not None and not re.fullmatch(r"-{3,}", line):
            found[current].append(line)
    return found


def faults(root):
    with open(os.path.join(root, "LICENSE"), "rb") as file:
        licence = file.read()
    with open(GPL_TEXT, "rb") as file:
        if licence != file.read():
            yield f"LICENSE is not the text of {GPL_TEXT}"

    with open(os.path.join(root, "NOTICE"), encoding="utf-8") as file:
        notice = sections(file.read())
    with open(os.path.join(root, "resources/help/licence.html"), encoding="utf-8") as file:
        page = re.sub(r"\s+", " ", html.unescape(re.sub(r"<[^>]+>", "", file.read())))
    for heading in SHOWN_SECTIONS:
        if heading not in notice:
            yield f"NOTICE has no section \"{heading}\""
            continue
        for line in notice[heading]:
            entry = re.match(r"- (.+?)(?: \(|:)", line)
            if entry and entry.group(1) not in page:
                yield f"NOTICE lists \"{entry.group(1)}\" under \"{heading}\"; the help's licence page does not name it"


def main(arguments):
    if len(arguments) != 1:
        print("usage: check_licence.py ROOT", file=sys.stderr)
        return 2
    found = list(faults(arguments[0]))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
