#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test of the normal build,
# then the unit tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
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
  GTEST_OUTPUT="xml:$PWD/$reports/" ctest --preset "$preset" -j "$jobs" || status=1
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
