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
# Children that run as another user (the access tests) must reach the
# suppressions and write their reports, wherever the build lives (a 0700
# clone too): both go through a shared folder of the temporary area.
shared=$(mktemp -d "${TMPDIR:-/tmp}/vemo-tsan.XXXXXX") || exit 1
chmod 1777 "$shared" && cp "$suppressions" "$shared/tsan.supp" && chmod 0644 "$shared/tsan.supp" || exit 1
# Options given by the caller come first; ours decide where reports go.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$shared/tsan.supp log_path=$shared/report second_deadlock_stack=1"
export TSAN_OPTIONS
"$@"
status=$?
for report in "$shared"/report*; do
  [ -f "$report" ] && cp "$report" "$folder/"
done
rm -rf "$shared"
# A finding (race, use after free, lock-order inversion, thread leak...)
# starts with "WARNING: ThreadSanitizer:". A deadly signal is reported as
# "ERROR: ThreadSanitizer: SEGV..." and is shown but does not fail the test
# by itself: the crash-report tests crash children on purpose, and a child
# that crashes unasked fails its test through what it no longer does.
found=0
for report in "$folder"/report*; do
  [ -f "$report" ] || continue
  echo "== ThreadSanitizer report $report" >&2
  cat "$report" >&2
  if grep -q 'WARNING: ThreadSanitizer:' "$report"; then
    found=$((found + 1))
  fi
done
if [ "$found" -ne 0 ]; then
  echo "tsan_test.sh: ThreadSanitizer findings in $found process(es) of this test" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit $status
