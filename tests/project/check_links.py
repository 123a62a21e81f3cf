#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every relative link of the documentation leads somewhere.

    check_links.py ROOT

Reads ROOT/*.md and every .md under ROOT/docs/. Each relative link, picture and reference
definition (Markdown, or href/src in inline HTML) must name a file or folder inside ROOT; a
"#anchor" on a Markdown page must name one of that page's headings as the page is rendered
(lower case, punctuation dropped, spaces as hyphens, a repeated heading numbered -1, -2, ...)
or an id given in HTML. Links to other sites are not followed: no test uses the network.
Prints one line per broken link and exits 1 when there is one.
"""
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]+(?:\([^\s()]*\)[^\s()]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
HTML_ID = re.compile(r"\b(?:id|name)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def outside_fences(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        yield number, line


def heading_text(markdown):
    """A heading's text as rendered: code spans keep their content, links their text."""
    text = CODE_SPAN.sub(lambda m: m.group(2), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"[*_]{1,3}(\S(?:.*?\S)?)[*_]{1,3}", r"\1", text)


def anchors(text):
    """The anchors a page offers: one per heading, and the ids of its HTML."""
    found = set()
    seen = {}
    for _, line in outside_fences(text):
        heading = HEADING.match(line)
        if heading:
            slug = heading_text(heading.group(2)).strip().lower()
            slug = re.sub(r"[^\w\- ]", "", slug).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
        found.update(HTML_ID.findall(line))
    return found


def links(text):
    """(line number, target) of every link, picture and reference definition."""
    for number, line in outside_fences(text):
        line = CODE_SPAN.sub("", line)
        targets = [m.group(1) for m in INLINE_LINK.finditer(line)]
        reference = REFERENCE.match(line)
        if reference:
            targets.append(reference.group(1))
        targets += HTML_LINK.findall(line)
        for target in targets:
            yield number, target.strip("<>")


def broken_links(root):
    """(page, line, target, why) of every link that leads nowhere."""
    root = os.path.realpath(root)
    pages = sorted(name for name in os.listdir(root) if name.endswith(".md"))
    for folder, subfolders, names in os.walk(os.path.join(root, "docs")):
        subfolders.sort()
        pages += sorted(os.path.relpath(os.path.join(folder, n), root) for n in names if n.endswith(".md"))
    page_anchors = {}

    def anchors_of(path):
        if path not in page_anchors:
            with open(path, encoding="utf-8") as file:
                page_anchors[path] = anchors(file.read())
        return page_anchors[path]

    for page in pages:
        path = os.path.join(root, page)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        for number, target in links(text):
            if SCHEME.match(target) or target.startswith("//"):
                continue
            address, _, fragment = target.partition("#")
            address = urllib.parse.unquote(address)
            if address.startswith("/"):
                destination = os.path.join(root, address.lstrip("/"))
            elif address:
                destination = os.path.join(os.path.dirname(path), address)
            else:
                destination = path
            destination = os.path.realpath(destination)
            if os.path.commonpath([root, destination]) != root:
                yield page, number, target, "leads out of the tree"
            elif not os.path.exists(destination):
                yield page, number, target, "no such file"
            elif fragment and destination.endswith(".md") and os.path.isfile(destination):
                if urllib.parse.unquote(fragment) not in anchors_of(destination):
                    yield page, number, target, "no such heading"


def main(arguments):
    if len(arguments) != 1:
        print("usage: check_links.py ROOT", file=sys.stderr)
        return 2
    broken = list(broken_links(arguments[0]))
    for page, number, target, why in broken:
        print(f"{page}:{number}: {target}: {why}")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
