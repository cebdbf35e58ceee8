#!/usr/bin/python3
"""The layering check on a small tree: it must flag an include of a folder
whose library the target does not link, and pass what the links allow."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")


def run(tree, manifest):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        listing = os.path.join(root, "targets.txt")
        with open(listing, "w", encoding="utf-8") as file:
            file.write("".join("\t".join(row) + "\n" for row in manifest))
        return subprocess.run([sys.executable, CHECK, listing, root], capture_output=True, text=True)


TREE = {
    "low/low.h": "#pragma once\n",
    "low/low.cpp": '#include "low/low.h"\n',
    "mid/mid.h": '#pragma once\n#include "low/low.h"\n',
    "mid/mid.cpp": '#include "mid/mid.h"\n#include <vector>\n',
    "top/top.cpp": '#include "mid/mid.h"\n',
}


class LayeringCheckTest(unittest.TestCase):
    def test_links_decide_which_folders_a_target_may_include(self):
        cases = [
            # (what mid passes on, what top links, flagged include or None)
            ("low", "mid", None),
            # mid uses low privately: top reaches low's header through mid's.
            ("$<LINK_ONLY:low>", "mid", 'mid/mid.h includes "low/low.h"'),
            ("low", "", 'top/top.cpp includes "mid/mid.h"'),
        ]
        for passed, linked, flagged in cases:
            with self.subTest(passed=passed, linked=linked):
                manifest = [
                    ("low", "STATIC_LIBRARY", "low", "low.cpp", "", ""),
                    ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", passed),
                    ("top", "EXECUTABLE", "top", "top.cpp", linked, ""),
                ]
                result = run(TREE, manifest)
                if flagged is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(flagged, result.stdout)
                    self.assertTrue(result.stdout.startswith("top:"), result.stdout)

    def test_a_module_owns_no_headers(self):
        manifest = [
            ("plugin", "MODULE_LIBRARY", "low", "low.cpp", "", ""),
            ("top", "EXECUTABLE", "top", "top.cpp", "", ""),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "", ""),
        ]
        result = run({**TREE, "top/top.cpp": '#include "low/low.h"\n'}, manifest)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
