#!/usr/bin/python3
"""Keeps the ThreadSanitizer set whole: every test whose sources start a
thread or a process is named in cmake/tsan_tests.txt, in one of its three
sections:
  [tsan]               run under ThreadSanitizer (unit and process-starting)
  [normal-build-only]  its threads are exercised under ThreadSanitizer by the
                       tests its reason names; it runs in the normal build
  [single-threaded]    what it starts is no concern of ThreadSanitizer's (a
                       Python oracle, a program that runs alone); the reason
                       says what
A test's sources are its target's own and the headers of tests folders
they include (a test-support library's own sources define helpers that
start things; a test that calls them shows it in its own sources).
Every name in the list must be a test, in one section only; the last two
sections give a reason after " -- ", and a test in [normal-build-only] names
at least one test of [tsan] in it.
  check_thread_tests.py MANIFEST SOURCE_ROOT TESTS LIST [--ctest CTEST]
TESTS: the output of `ctest --show-only=json-v1`, or with --ctest the build
folder to ask. Prints each fault, exits 1."""

import argparse
import json
import os
import re
import subprocess
import sys

from check_layering import INCLUDE, read_manifest

SECTIONS = ("tsan", "normal-build-only", "single-threaded")
# What starts a thread or a process in a test's sources: the standard and
# POSIX calls, Qt's, and our own helpers that start them (the test process
# helpers, the in-process simulated phone with its threads).
STARTS = re.compile(
    r"\bstd::(?:j?thread|async)\b(?!::)|\bpthread_create\b|\bQThread\b|\bQProcess\b"
    r"|\bfork\s*\(|\bposix_spawnp?\b|\bexec[lv]p?e?\s*\(|\bpopen\s*\("
    r"|\bspawn(?:WithInput)?\s*\(|\brunCommand\s*\(|\bstartDetachedProcess\b"
    r"|\bSimulatedPhone::start\b|\bstd::system\s*\(")


def read_list(path):
    """{section: {name: reason}} and the faults of the file itself."""
    sections, faults, section = {s: {} for s in SECTIONS}, [], None
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                if section not in sections:
                    faults.append(f"{path}:{number}: unknown section [{section}]")
                    section = None
                continue
            name, _, reason = (part.strip() for part in line.partition(" -- "))
            if section is None:
                faults.append(f"{path}:{number}: {name} is in no section")
                continue
            others = [s for s in SECTIONS if name in sections[s]]
            if others:
                faults.append(f"{path}:{number}: {name} is already in [{others[0]}]")
            if section != "tsan" and not reason:
                faults.append(f"{path}:{number}: {name} needs a reason after ' -- '")
            sections[section][name] = reason
    return sections, faults


def in_tests_folder(path):
    return "tests" in path.split(os.sep)


def test_sources(target, targets, root):
    t = targets[target]
    return [os.path.normpath(s if os.path.isabs(s) else os.path.join(root, t["folder"], s)) for s in t["sources"]]


def starts_something(files, root):
    """The first file among `files` and the tests-folder headers they
    include that starts a thread or a process, or None."""
    pending, seen = list(files), set()
    while pending:
        path = pending.pop()
        if path in seen or not os.path.isfile(path):
            continue
        seen.add(path)
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        if STARTS.search(text):
            return os.path.relpath(path, root)
        for include in INCLUDE.findall(text):
            header = os.path.normpath(os.path.join(root, include))
            if in_tests_folder(os.path.relpath(header, root)):
                pending.append(header)
    return None


def check(targets, root, tests, sections):
    faults = []
    listed = {name for section in sections.values() for name in section}
    for name in sorted(listed - set(tests)):
        faults.append(f"{name}: listed, but there is no such test")
    for name, reason in sorted(sections["normal-build-only"].items()):
        if not any(re.search(rf"\b{re.escape(t)}\b", reason) for t in sections["tsan"]):
            faults.append(f"{name}: its reason names no test of [tsan] that exercises its threads")
    for name in sorted(tests):
        if name in listed:
            continue
        target = name[: -len("_corpus")] + "_replay" if name.endswith("_corpus") else name
        # A script test (Python, shell) runs nothing ThreadSanitizer sees.
        if target not in targets:
            continue
        found = starts_something(test_sources(target, targets, root), root)
        if found:
            faults.append(f"{name}: {found} starts a thread or a process, and the test is in no section of the "
                          "ThreadSanitizer list (cmake/tsan_tests.txt)")
    return faults


def read_tests(path, ctest=None):
    if ctest:
        shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=path, capture_output=True, text=True, check=True)
        data = json.loads(shown.stdout)
    else:
        with open(path, encoding="utf-8") as shown:
            data = json.load(shown)
    return {t["name"] for t in data.get("tests", [])}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest")
    parser.add_argument("root")
    parser.add_argument("tests")
    parser.add_argument("listing")
    parser.add_argument("--ctest")
    args = parser.parse_args()
    sections, faults = read_list(args.listing)
    tests = read_tests(args.tests, args.ctest)
    faults += check(read_manifest(args.manifest), os.path.abspath(args.root), tests, sections)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
