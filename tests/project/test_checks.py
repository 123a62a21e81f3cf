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
SPDX = os.path.join(HERE, "..", "..", "scripts", "spdx.py")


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



class LicenceCheckTest(unittest.TestCase):
    NOTICE = """
        Tool
        Copyright

        Data shipped with the programs
        ------------------------------

        - Zone boundaries (data/zones): ODbL-1.0.
        - Place names: CC-BY-4.0,
          continued on a second line.

        Libraries the programs use
        --------------------------

        - Qt 6 (Core): LGPL-3.0.
        - Exiv2: GPL-2.0-or-later.
        """

    def tree(self, parent, licence, page):
        root = os.path.join(parent, "tree")
        with open("/usr/share/common-licenses/GPL-3", encoding="utf-8") as file:
            write(root, "LICENSE", licence(file.read()))
        write(root, "NOTICE", self.NOTICE)
        write(root, "resources/help/licence.html", page)
        return root

    def test_finds_a_changed_licence_and_what_the_help_leaves_out(self):
        with tempfile.TemporaryDirectory() as parent:
            root = self.tree(parent, lambda gpl: gpl.replace("any later version", "no later version"),
                             "<p><b>Qt&#160;6</b> and <i>Zone\n boundaries</i></p>")
            status, lines = run(os.path.join(HERE, "check_licence.py"), root)
            self.assertEqual(status, 1, lines)
            self.assertEqual(lines, [
                "LICENSE is not the text of /usr/share/common-licenses/GPL-3",
                'NOTICE lists "Place names" under "Data shipped with the programs"; the help\'s licence page does not name it',
                'NOTICE lists "Exiv2" under "Libraries the programs use"; the help\'s licence page does not name it',
            ])

    def test_passes_the_licence_and_a_help_page_that_names_everything(self):
        with tempfile.TemporaryDirectory() as parent:
            root = self.tree(parent, lambda gpl: gpl, "<li>Zone boundaries</li><li>Place names</li><li>Qt 6, Exiv2</li>")
            self.assertEqual(run(os.path.join(HERE, "check_licence.py"), root), (0, []))


class SpdxLineTest(unittest.TestCase):
    def test_lists_the_source_files_without_the_line_and_puts_it_in_place(self):
        cpp = "// SPDX-License-Identifier: GPL-3.0-or-later\n"
        hashed = "# SPDX-License-Identifier: GPL-3.0-or-later\n"
        files = {
            "app/with.cpp": cpp + "int a;\n",
            "app/without.cpp": "#include <x>\nint a;\n",
            "app/without.h": "#pragma once\n",
            "app/empty.h": "",
            "app/slashes-in-script.sh": "#!/bin/bash\n" + cpp,
            "scripts/with.sh": "#!/usr/bin/env bash\n" + hashed + "set -e\n",
            "scripts/below.py": "#!/usr/bin/env python3\n\"\"\"Doc.\"\"\"\n" + hashed + "print(1)\n",
            "scripts/no-shebang.py": hashed + "print(1)\n",
            "scripts/windows.sh": "#!/bin/sh\r\necho\r\n",
            "notes.txt": "no source\n",
            "build/generated.cpp": "int b;\n",
            "tests/fuzz/corpus/gpx/seed.h": "data\n",
            ".hidden/x.py": "print(2)\n",
        }
        lacking = ["app/empty.h", "app/slashes-in-script.sh", "app/without.cpp", "app/without.h",
                   "scripts/below.py", "scripts/windows.sh"]
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8", newline="") as file:
                    file.write(text)
            os.chmod(os.path.join(root, "scripts/windows.sh"), 0o755)

            status, lines = run(SPDX, "--check", root)
            self.assertEqual(status, 1, lines)
            self.assertEqual([line.split(":")[0] for line in lines], lacking)

            status, lines = run(SPDX, root)
            self.assertEqual(status, 0, lines)
            self.assertEqual([line.split(":")[0] for line in lines], lacking)
            self.assertEqual(run(SPDX, "--check", root), (0, []))

            def read(name):
                with open(os.path.join(root, name), encoding="utf-8", newline="") as file:
                    return file.read()
            self.assertEqual(read("app/without.cpp"), cpp + "#include <x>\nint a;\n")
            self.assertEqual(read("app/empty.h"), cpp)
            self.assertEqual(read("app/slashes-in-script.sh"), "#!/bin/bash\n" + hashed + cpp)
            self.assertEqual(read("scripts/below.py"), "#!/usr/bin/env python3\n" + hashed + "\"\"\"Doc.\"\"\"\nprint(1)\n")
            self.assertEqual(read("scripts/windows.sh"), "#!/bin/sh\r\n" + hashed.replace("\n", "\r\n") + "echo\r\n")
            self.assertEqual(os.stat(os.path.join(root, "scripts/windows.sh")).st_mode & 0o777, 0o755)
            for name in ("app/with.cpp", "scripts/with.sh", "scripts/no-shebang.py", "notes.txt",
                         "build/generated.cpp", "tests/fuzz/corpus/gpx/seed.h", ".hidden/x.py"):
                self.assertEqual(read(name), files[name], name)

if __name__ == "__main__":
    unittest.main()
