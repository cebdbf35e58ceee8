#!/bin/sh
# Runs one test of a ThreadSanitizer build:
#   tsan_test.sh <report folder> <suppressions file> <command> [arguments...]
# The reports of the test and of every process it starts (server, simulated
# phone, client programs: they inherit TSAN_OPTIONS) go to the folder, which
# is emptied first. Any report fails the test, whatever its own status, and
# is shown in its output, so a race in a child process fails the test that
# started it even when the child was killed or its status was not looked at.
folder=$1
suppressions=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder" || exit 1
# Options given by the caller come first; ours decide where reports go.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$suppressions log_path=$folder/report second_deadlock_stack=1"
export TSAN_OPTIONS
"$@"
status=$?
found=0
for report in "$folder"/report*; do
  [ -f "$report" ] || continue
  found=$((found + 1))
  echo "== ThreadSanitizer report $report" >&2
  cat "$report" >&2
done
if [ "$found" -ne 0 ]; then
  echo "tsan_test.sh: $found ThreadSanitizer report(s) from this test or a process it started" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit $status
