#!/usr/bin/env python3
"""Lists every test that skipped, by name and with its reason, from the
Google Test XML reports in a folder (ctest runs each test binary with
GTEST_OUTPUT pointing there).

A skip whose reason says that something "is not installed" is one that
scripts/deps.sh removes: with --strict (CI) such a skip fails the run.
Other skips (a test that needs root, one run outside CTest) are listed only.

  skipped_tests.py REPORT_FOLDER [--strict]
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

REMOVABLE = "is not installed"


def skipped(folder):
    for report in sorted(pathlib.Path(folder).glob("*.xml")):
        try:
            root = ElementTree.parse(report).getroot()
        except ElementTree.ParseError as error:
            yield report.stem, "(report unreadable)", str(error)
            continue
        for case in root.iter("testcase"):
            skip = case.find("skipped")
            if skip is not None or case.get("result") == "skipped":
                reason = (skip.get("message") if skip is not None else "") or ""
                # Google Test puts the file and line before the reason.
                reason = reason.splitlines()[-1].strip() if reason.strip() else "no reason given"
                yield report.stem, f"{case.get('classname')}.{case.get('name')}", reason


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    strict = "--strict" in sys.argv[2:]
    removable = 0
    found = list(skipped(sys.argv[1]))
    for binary, test, reason in found:
        mark = REMOVABLE in reason
        removable += mark
        print(f"SKIPPED {binary}: {test}: {reason}" + ("  [scripts/deps.sh should install it]" if mark else ""))
    print(f"{len(found)} tests skipped")
    if strict and removable:
        print(f"{removable} tests skipped for something scripts/deps.sh installs", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
