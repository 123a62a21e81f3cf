#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The checks of the tree find what they are there to find: each runs, as the test command
runs it, over a small tree made here, with faults put in on known lines."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(textwrap.dedent(text).lstrip("\n"))


def run(*command):
    done = subprocess.run([sys.executable, *command], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class LinkCheckTest(unittest.TestCase):
    def test_lists_exactly_the_links_that_lead_nowhere(self):
        with tempfile.TemporaryDirectory() as parent:
            root = os.path.join(parent, "tree")
            write(parent, "outside.md", "# Outside\n")
            write(root, "LICENSE", "text\n")
            write(root, "docs/shot.png", "")
            write(root, "docs/a b.md", "# Spaced\n")
            write(root, "docs/guide.md", """
                # Guide

                ## The command line: `lumivale`
                ## Options, output & exit status
                ## Options, output & exit status
                <a id="kept"></a>

                [same page](#the-command-line-lumivale) [repeated](#options-output--exit-status-1)
                [html id](#kept) ![picture](shot.png) [up](../README.md#read-me)
                [gone](#options-output--exit-status-2)
                [space](a%20b.md#spaced) [folder](../docs/)
                """)
            write(root, "README.md", """
                # Read me

                [licence](LICENSE) [guide](docs/guide.md#the-command-line-lumivale)
                [site](https://example.org/x.md) [mail](mailto:someone@example.org)
                ![missing picture](docs/missing.png)
                `[in code](nowhere.md)` and [reference][ref]

                ```sh
                [in a fence](nowhere.md)
                ```

                [no heading](docs/guide.md#no-such-heading) [escape](../outside.md)
                <img src="docs/shot.png"/> <a href="docs/none.html">x</a>

                [ref]: docs/nothing.md
                [good]: <docs/guide.md>
                """)
            status, lines = run(os.path.join(HERE, "check_links.py"), root)
            self.assertEqual(status, 1, lines)
            self.assertEqual(sorted(lines), sorted([
                "README.md:5: docs/missing.png: no such file",
                "README.md:12: docs/guide.md#no-such-heading: no such heading",
                "README.md:12: ../outside.md: leads out of the tree",
                "README.md:13: docs/none.html: no such file",
                "README.md:15: docs/nothing.md: no such file",
                "docs/guide.md:10: #options-output--exit-status-2: no such heading",
            ]))

            for name in ("docs/missing.png", "docs/none.html", "docs/nothing.md"):
                write(root, name, "")
            write(root, "README.md", "[guide](docs/guide.md#options-output--exit-status)\n")
            write(root, "docs/guide.md", "# Guide\n\n## Options, output & exit status\n\n[up](../README.md)\n")
            self.assertEqual(run(os.path.join(HERE, "check_links.py"), root), (0, []))


if __name__ == "__main__":
    unittest.main()
