#!/usr/bin/python3
"""The ThreadSanitizer list's check on a small tree: a test whose sources
(or the tests-folder headers they include) start a thread or a process
must be in a section of the list; the list names only tests, each once,
with a reason where one is due."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_thread_tests.py")

TREE = {
    "lib/tests/threads_test.cpp": "#include <thread>\nvoid f() { std::thread t([] {}); t.join(); }\n",
    "lib/tests/ids_test.cpp": "#include <thread>\nstd::thread::id seen;\n",
    "lib/tests/fixture.h": "#pragma once\ninline void g() { spawn({\"vemo-server\"}); }\n",
    "lib/tests/server_test.cpp": '#include "lib/tests/fixture.h"\n',
    "lib/tests/oracle_test.cpp": 'void h() { popen("python3 oracle.py", "r"); }\n',
    "lib/tests/plain_test.cpp": "int main() { return 0; }\n",
    "lib/tests/oracle.py": "import subprocess\nsubprocess.run(['true'])\n",
}
MANIFEST = [
    (name, "EXECUTABLE", "lib/tests", f"{name}.cpp", "", "")
    for name in ("threads_test", "ids_test", "server_test", "oracle_test", "plain_test")
]


def run(listing):
    with tempfile.TemporaryDirectory() as root:
        for path, text in TREE.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        manifest = os.path.join(root, "targets.txt")
        with open(manifest, "w", encoding="utf-8") as file:
            file.write("".join("\t".join(row) + "\n" for row in MANIFEST))
        tests = [{"name": row[0], "command": [os.path.join(root, "build", row[0])]} for row in MANIFEST]
        tests.append({"name": "oracle_script_test", "command": ["/usr/bin/python3", os.path.join(root, "lib/tests/oracle.py")]})
        shown = os.path.join(root, "tests.json")
        with open(shown, "w", encoding="utf-8") as file:
            json.dump({"tests": tests}, file)
        list_path = os.path.join(root, "tsan_tests.txt")
        with open(list_path, "w", encoding="utf-8") as file:
            file.write(listing)
        return subprocess.run([sys.executable, CHECK, manifest, root, shown, list_path], capture_output=True, text=True)


WHOLE = """# every starter named
[tsan]
threads_test
server_test
[normal-build-only]
[single-threaded]
oracle_test -- only the Python oracle runs beside it
"""


class ThreadTestsCheckTest(unittest.TestCase):
    def test_a_whole_list_passes(self):
        result = run(WHOLE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_fault_is_named(self):
        cases = [
            # (the list, a line the check must print)
            (WHOLE.replace("threads_test\n", ""), "threads_test: lib/tests/threads_test.cpp starts a thread"),
            # A process started by a tests-folder header counts for the test that includes it.
            (WHOLE.replace("server_test\n", ""), "server_test: lib/tests/fixture.h starts a thread or a process"),
            (WHOLE.replace("oracle_test -- only the Python oracle runs beside it\n", "oracle_test\n"),
             "oracle_test needs a reason"),
            (WHOLE + "missing_test -- gone\n", "missing_test: listed, but there is no such test"),
            (WHOLE + "[tsan]\nthreads_test\n", "threads_test is already in [tsan]"),
            (WHOLE.replace("[normal-build-only]\n", "[normal-build-only]\nplain_test -- cheap\n"),
             "plain_test: its reason names no test of [tsan]"),
            (WHOLE.replace("[single-threaded]", "[sometimes]"), "unknown section [sometimes]"),
        ]
        for listing, fault in cases:
            with self.subTest(fault=fault):
                result = run(listing)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(fault, result.stdout)

    def test_a_thread_id_or_a_script_test_is_no_start(self):
        # ids_test names std::thread::id only; the script test is not a target.
        result = run(WHOLE)
        self.assertNotIn("ids_test", result.stdout)
        self.assertNotIn("oracle_script_test", result.stdout)

    def test_a_normal_build_test_names_a_tsan_test_that_covers_it(self):
        listing = WHOLE.replace("server_test\n[normal-build-only]\n",
                                "[normal-build-only]\nserver_test -- its threads run in threads_test\n")
        result = run(listing)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
