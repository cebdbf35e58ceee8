#!/usr/bin/python3
"""The layering check on a small tree: it must flag an include of a folder
whose library the target does not link, and pass what the links allow;
flag a program that would hold two copies of process state; flag a link or
include against the table of layers, an allowed edge that nothing in the
whole build uses, a README whose Uses line disagrees with the build, a
wire layout written outside protocol/, and an operating-system header
outside platform/, sim/ and tests."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")


# The small tree's layers: top on mid on low, each edge one that TREE uses.
LAYERS = {"low": [], "mid": ["low"], "top": ["mid"]}


def run(tree, manifest, layers=None, partial=False):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        listing = os.path.join(root, "targets.txt")
        with open(listing, "w", encoding="utf-8") as file:
            file.write("".join("\t".join(row) + "\n" for row in manifest))
        table = os.path.join(root, "layers.txt")
        with open(table, "w", encoding="utf-8") as file:
            file.write("".join(f"{row}: {' '.join(used)}\n" for row, used in (layers or LAYERS).items()))
        options = ["--no-readmes"] if partial else []
        return subprocess.run([sys.executable, CHECK, listing, root, "--layers", table, *options], capture_output=True,
                              text=True)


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
        result = run({**TREE, "top/top.cpp": '#include "low/low.h"\n'}, manifest, {**LAYERS, "top": ["low"]})
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_process_state_is_one_copy_per_program(self):
        # "state" is the process's state (the seventh field marks it), "lib"
        # a shared library and "plugin" a module of the program "top";
        # "wrapper" a static library that links the state privately.
        cases = [
            # (kind of state, what lib, plugin and top link, holders or None)
            ("SHARED_LIBRARY", "state", "state", "lib;state", None),
            ("SHARED_LIBRARY", "wrapper", "wrapper", "wrapper", None),
            ("STATIC_LIBRARY", "state", "", "lib", None),
            ("STATIC_LIBRARY", "", "state", "", None),
            ("STATIC_LIBRARY", "state", "", "lib;state", "in lib, top"),
            ("STATIC_LIBRARY", "", "state", "state", "in plugin, top"),
            ("STATIC_LIBRARY", "wrapper", "", "lib;wrapper", "in lib, top"),
        ]
        for kind, lib, plugin, top, holders in cases:
            with self.subTest(kind=kind, lib=lib, plugin=plugin, top=top):
                passed = "$<LINK_ONLY:state>" if kind == "STATIC_LIBRARY" else ""
                manifest = [
                    ("state", kind, "low", "low.cpp", "", "", "process-state"),
                    ("wrapper", "STATIC_LIBRARY", "mid", "mid.cpp", "state", passed),
                    ("lib", "SHARED_LIBRARY", "mid", "mid.cpp", lib, ""),
                    ("plugin", "MODULE_LIBRARY", "mid", "mid.cpp", plugin, ""),
                    ("top", "EXECUTABLE", "top", "top.cpp", top, ""),
                ]
                # No includes, a table that allows every case's links and a
                # build that leaves targets out: only the copies can fail.
                result = run({"low/low.cpp": "", "mid/mid.cpp": "", "top/top.cpp": ""}, manifest,
                             {**LAYERS, "top": ["low", "mid"]}, partial=True)
                if holders is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("top: process state state would exist 2 times, " + holders, result.stdout)

    def test_links_and_includes_follow_the_layers(self):
        linked = [
            ("low", "STATIC_LIBRARY", "low", "low.cpp", "", ""),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", "low"),
            ("top", "EXECUTABLE", "top", "top.cpp", "mid", ""),
        ]
        cases = [
            # (what changes, the tree's files, links, table, the faults or None)
            ("as built", {}, linked, LAYERS, None),
            # Upward: low's code reaches mid, which rests on low.
            ("include up", {"low/low.cpp": '#include "mid/mid.h"\n'}, linked, LAYERS,
             ['low uses mid/ (low/low.cpp includes "mid/mid.h"), against the layers: low/ may use nothing',
              "the folders low -> mid -> low use each other in a cycle"]),
            ("link up", {}, [("low", "STATIC_LIBRARY", "low", "low.cpp", "top", ""), *linked[1:]], LAYERS,
             ["low uses top/ (low links top), against the layers: low/ may use nothing"]),
            # Tests stand above everything; nothing else may use them.
            ("tests use all", {"top/tests/t.cpp": '#include "mid/mid.h"\n#include "low/low.h"\n'},
             [*linked, ("t", "EXECUTABLE", "top/tests", "t.cpp", "mid;low", "")], LAYERS, None),
            ("a test header", {"top/tests/h.h": "#pragma once\n", "mid/mid.cpp": '#include "top/tests/h.h"\n'},
             linked, LAYERS, ['mid uses top/tests/ (mid/mid.cpp includes "top/tests/h.h")']),
            ("no row", {"side/s.cpp": ""}, [*linked, ("s", "STATIC_LIBRARY", "side", "s.cpp", "low", "")], LAYERS,
             ["side: a source folder without a row in the layering table"]),
            ("table cycle", {}, linked, {**LAYERS, "low": ["top"]},
             ["layering table: the folders low -> top -> mid -> low use each other in a cycle"]),
        ]
        for what, files, manifest, layers, faults in cases:
            with self.subTest(what):
                result = run({**TREE, **files}, manifest, layers)
                if faults is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    for fault in faults:
                        self.assertIn(fault, result.stdout)

    def test_every_allowed_edge_is_used_in_the_whole_build(self):
        linked = [
            ("low", "STATIC_LIBRARY", "low", "low.cpp", "", ""),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", "low"),
            ("top", "EXECUTABLE", "top", "top.cpp", "mid", ""),
        ]
        wider = {**LAYERS, "top": ["low", "mid"]}
        unused = "layering table: top may use low, but no link, build tool or #include of top/ does"
        cases = [
            # (what, the tree's extra files, links, partial build, the fault or None)
            ("unused", {}, linked, False, unused),
            # A build that leaves targets out cannot tell an unused edge.
            ("partial build", {}, linked, True, None),
            ("used by a link", {}, [*linked[:2], ("top", "EXECUTABLE", "top", "top.cpp", "mid;low", "")], False, None),
            ("used by a build tool", {}, [*linked[:2], ("top", "EXECUTABLE", "top", "top.cpp", "mid", "", "", "low")],
             False, None),
            # A header the build generates counts before the build made it.
            ("used by a generated header", {"top/top.cpp": '#include "mid/mid.h"\n#include "low/low_gen.h"\n'}, linked,
             False, None),
            # Tests stand apart: their uses are not their folder's.
            ("used by a test only", {"top/tests/t.cpp": '#include "low/low.h"\n'},
             [*linked, ("t", "EXECUTABLE", "top/tests", "t.cpp", "low", "")], False, unused),
        ]
        for what, files, manifest, partial, fault in cases:
            with self.subTest(what):
                result = run({**TREE, **files}, manifest, wider, partial)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(fault, result.stdout)
                    self.assertIn("1 allowed edges unused", result.stdout)

    def test_wire_layouts_stay_in_protocol(self):
        cases = [
            # (a line of code, the fault it draws or None)
            ("int v = bytes[0] | (bytes[1] << 8);", "assembles bytes by shifts over a subscript"),
            ("auto v = static_cast<unsigned>(p[at + 3]) << 24;", "assembles bytes by shifts over a subscript"),
            ("v |= std::uint64_t{b[i]} << (8 * i);", "assembles bytes by shifts over a subscript"),
            ("request[0] = 0x27;", "names an NV command by its number"),
            ("constexpr unsigned char kNvRead = 38;", "names an NV command by its number"),
            ("constexpr int kNvRecordSize = 133;", "declares the NV record's size again"),
            ("std::array<unsigned char, 133> request{};", "declares the NV record's size again"),
            # Not layouts: a CRC's register, an item number, a table row, a comment.
            ("crc = (crc << 8) ^ table[(crc >> 8) ^ b];", None),
            ("constexpr int NV_SID_NID_I = 38;", None),
            ("int row[] = {133, 1, 2, 4};", None),
            ("// bytes[1] << 8 and 0x27 = 133;", None),
        ]
        manifest = [
            ("low", "STATIC_LIBRARY", "low", "low.cpp", "", ""),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", "low"),
            ("top", "EXECUTABLE", "top", "top.cpp", "mid", ""),
            ("protocol", "STATIC_LIBRARY", "protocol", "p.cpp", "", ""),
            ("t", "EXECUTABLE", "top/tests", "t.cpp", "mid", ""),
        ]
        for line, fault in cases:
            with self.subTest(line):
                # The same line in protocol/ and in a test is never a fault.
                files = {"mid/mid.cpp": f'#include "mid/mid.h"\n\n{line}\n', "protocol/p.cpp": f"{line}\n",
                         "top/tests/t.cpp": f"{line}\n"}
                result = run({**TREE, **files}, manifest, {**LAYERS, "protocol": []}, partial=True)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"mid/mid.cpp:3: {fault}", result.stdout)
                    self.assertNotIn("protocol/p.cpp", result.stdout)
                    self.assertNotIn("t.cpp", result.stdout)

    def test_readme_uses_lines_agree_with_the_build(self):
        manifest = [
            ("low", "STATIC_LIBRARY", "low", "low.cpp", "", ""),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", "low"),
            ("top", "EXECUTABLE", "top", "top.cpp", "mid", ""),
            # A test of mid is no user that mid's README names.
            ("mid_test", "EXECUTABLE", "mid/tests", "t.cpp", "mid", ""),
        ]
        cases = [
            ("Uses: low. Used by: top.", None),
            ("Uses: low, top. Used by: none.",
             ["mid/README.md: Uses: top not in the build", "mid/README.md: Used by: top missing"]),
            ("Uses: low. Used by: mid/tests, top.", ["mid/README.md: Used by: mid/tests not in the build"]),
            ("Uses low; used by top", ['its Purpose section has no "Uses: ... Used by: ..." line']),
        ]
        for line, faults in cases:
            for section in ("Purpose", "Decisions"):
                with self.subTest(line=line, section=section):
                    readme = f"# mid\n\n## {section}\n\nThe middle.\n\n{line}\n\n## Limits\n"
                    result = run({**TREE, "mid/tests/t.cpp": "", "mid/README.md": readme}, manifest)
                    if faults is None and section == "Purpose":
                        self.assertEqual(result.returncode, 0, result.stdout)
                    else:
                        self.assertEqual(result.returncode, 1, result.stdout)
                        for fault in faults if section == "Purpose" else ["its Purpose section has no"]:
                            self.assertIn(fault, result.stdout)

    def test_operating_system_headers_stay_in_platform(self):
        manifest = [
            ("platform", "STATIC_LIBRARY", "platform", "p.cpp", "", ""),
            ("low", "STATIC_LIBRARY", "low", "low.cpp", "platform", "platform"),
            ("mid", "STATIC_LIBRARY", "mid", "mid.cpp", "low", "low"),
            ("t", "EXECUTABLE", "mid/tests", "t.cpp", "mid", ""),
        ]
        layers = {"platform": [], "low": ["platform"], "mid": ["low", "platform"]}
        files = {"platform/p.cpp": "#include <fcntl.h>\n#include <sys/stat.h>\n",
                 "mid/tests/t.cpp": "#include <unistd.h>\n"}
        cases = [
            # (mid.cpp's system includes, the faults or None)
            ("#include <vector>\n#include <cstdio>\n#include <stdlib.h>\n", None),
            ("#include <unistd.h>\n", ["mid/mid.cpp includes <unistd.h>"]),
            ("#include <vector>\n  #  include <sys/stat.h>\n#include <pthread.h>\n",
             ["mid/mid.cpp includes <sys/stat.h>", "mid/mid.cpp includes <pthread.h>"]),
        ]
        for includes, faults in cases:
            with self.subTest(includes=includes):
                result = run({**TREE, **files, "mid/mid.cpp": includes}, manifest, layers, partial=True)
                if faults is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    for fault in faults:
                        self.assertIn(fault + ": the operating system is reached through platform/", result.stdout)
                    self.assertNotIn("platform/p.cpp", result.stdout)
                    self.assertNotIn("t.cpp", result.stdout)

    def test_the_allow_list_names_files_that_need_it(self):
        spec = importlib.util.spec_from_file_location("check_layering", CHECK)
        check = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(check)
        with tempfile.TemporaryDirectory() as root:
            paths = []
            for name, text in [("a/os.cpp", "#include <unistd.h>\n"), ("a/plain.cpp", "#include <string>\n")]:
                os.makedirs(os.path.join(root, "a"), exist_ok=True)
                paths.append(os.path.join(root, name))
                with open(paths[-1], "w", encoding="utf-8") as file:
                    file.write(text)
            self.assertEqual(check.os_header_faults(root, paths, {"a/os.cpp": "its job"}), [])
            faults = check.os_header_faults(root, paths, {"a/plain.cpp": "no longer"})
            self.assertEqual(len(faults), 2, faults)
            self.assertIn("a/os.cpp includes <unistd.h>", faults[0])
            self.assertIn("a/plain.cpp: allowed operating-system headers but includes none", faults[1])


if __name__ == "__main__":
    unittest.main()
