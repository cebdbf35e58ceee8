#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test of the normal build,
# then the unit tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
# Tests that start servers, phones and client programs share the machine
# with their own children: they run after the unit tests, half as many at a
# time, so that a loaded machine does not push them past their bounds.
e2e_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
status=0

# Every test binary writes a report, so that skipped tests show by name;
# under CI=true a skip for a missing package fails the run.
strict=""
if [ "${CI:-}" = "true" ]; then
  strict="--strict"
fi

run_preset() {
  local preset=$1
  local reports="build/$preset/test-reports"
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  rm -rf "$reports"
  mkdir -p "$reports"
  # Both runs write their reports into one folder, which the skip report reads.
  GTEST_OUTPUT="xml:$PWD/$reports/" ctest --preset "$preset" -L unit -j "$jobs" || status=1
  if [ "$preset" = default ]; then
    GTEST_OUTPUT="xml:$PWD/$reports/" ctest --preset "$preset" -LE unit -j "$e2e_jobs" || status=1
  fi
  python3 scripts/skipped_tests.py "$reports" $strict || status=1
}

run_preset default
run_preset asan

if [ $status -ne 0 ]; then
  echo "test.sh: FAILED"
else
  echo "test.sh: all tests passed"
fi
exit $status
