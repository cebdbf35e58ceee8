#!/usr/bin/env bash
# Installs what is missing, checks the sources' layout (scripts/check_format.sh,
# no build needed), builds, and runs the suite's tests:
#   default  the normal build: everything built, the unit tests, then the
#            tests that start processes (label e2e) on half the jobs
#   tsan     ThreadSanitizer: the unit and process-starting tests of the parts
#            that run threads (label tsan, from cmake/tsan_tests.txt), only
#            their executables built; every report of a child process fails
#            its test
#   asan     AddressSanitizer + UBSan: only the unit tests are built and run
# A preset's process-starting tests run in the background while the next
# preset builds and runs its unit tests at the lowest priority beside them:
# they mostly wait on their phones' lines.
# Ends with the time of each step, the list of failed tests (each with the
# log line where it failed) and a line "N passed, N failed". One Ctrl-C
# (SIGINT) or SIGTERM stops the run and everything it started within
# seconds; the summary then says where it was interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/test.sh [-h] [-R REGEX] [PRESET...]

Builds and tests the presets named (default: default tsan asan), in order.

  -R REGEX   run only the tests whose names match REGEX (ctest -R); the
             build is still that of the preset
  -h, --help this text

Environment:
  VEMO_JOBS         parallel build and test jobs (default: the processor count);
                    process-starting tests run on half as many (at least
                    two when there are two)
  VEMO_PRESETS      the presets when none is named on the command line
  VEMO_TEST_REGEX   as -R
  VEMO_TSAN_TESTS   the tests of the tsan preset, a regular expression on their
                    names (default: those labelled tsan, cmake/tsan_tests.txt;
                    'all': every unit and process-starting test); -R wins
  CI=true           a test skipped for a missing package fails the run;
                    every preset compiles with clang, the libraries'
                    sources eight to a unit; the normal build has no debug
                    records and leaves the benchmarks out; a preset's build
                    tree goes once its tests have passed

Examples:
  scripts/test.sh default                 the normal build and its tests only
  scripts/test.sh -R port_ default asan   the port's tests, normal and ASan
  VEMO_JOBS=2 scripts/test.sh tsan        the ThreadSanitizer run on 2 cores
Logs: build/<preset>/test-logs/<unit|e2e>.log; reports: build/<preset>/test-reports.
One Ctrl-C (SIGINT) or SIGTERM stops the run and everything it started; the
summary then says "interrupted" (exit status 130 or 143).
EOF
}

regex=${VEMO_TEST_REGEX:-}
presets=()
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -R) [ $# -ge 2 ] || { echo "test.sh: -R needs a regular expression" >&2; exit 2; }
        regex=$2; shift 2 ;;
    -R*) regex=${1#-R}; shift ;;
    default|asan|tsan) presets+=("$1"); shift ;;
    *) echo "test.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [ ${#presets[@]} -eq 0 ]; then
  # ThreadSanitizer's build runs beside the normal build's process-starting
  # tests and ASan's beside ThreadSanitizer's: each e2e pass leaves the
  # cores mostly idle for the next build.
  read -r -a presets <<< "${VEMO_PRESETS:-default tsan asan}"
fi

# Step times: each step says its name and seconds when it ends, and the
# list is shown again at the end, so every log shows where the time went.
step_names=()
step_seconds=()
run_started=$SECONDS
step_done() {
  local name=$1 seconds=$2
  step_names+=("$name")
  step_seconds+=("$seconds")
  printf '== step %s: %d s\n' "$name" "$seconds"
}
# waited COMMAND...: runs COMMAND in the background and waits for it, so
# that a signal reaches the trap below at once, not when a long build or
# test pass ends; its status is the command's. Commands started so ignore
# the terminal's Ctrl-C: the trap stops them.
current_step=""
waited() {
  local pid result=0
  "$@" &
  pid=$!
  wait "$pid" || result=$?
  return $result
}

# timed NAME COMMAND...: runs COMMAND as the step NAME; its status is the
# command's.
timed() {
  local name=$1 started=$SECONDS result=0
  shift
  current_step=$name
  waited "$@" || result=$?
  current_step=""
  step_done "$name" $((SECONDS - started))
  return $result
}

# descendants PID: every process below PID, deepest last, read from /proc
# (a snapshot: a process whose parent ends is adopted elsewhere, so the
# whole tree is signalled at once).
descendants() {
  local root=$1 stat line
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$stat" || continue
    line=${line##*) }
    set -- $line
    printf '%s %s\n' "${stat//[^0-9]/}" "$2"
  done | awk -v root="$root" '
    { parent[$1] = $2; children[$2] = children[$2] " " $1 }
    END {
      n = split(children[root], queue, " ")
      for (i = 1; i <= n; i++) {
        print queue[i]
        m = split(children[queue[i]], more, " ")
        for (j = 1; j <= m; j++) queue[++n] = more[j]
      }
    }'
}

# On SIGINT or SIGTERM: every process the run started gets SIGTERM (the
# builds, ctest, the tests and their phones and servers), those left after
# five seconds SIGKILL; then the summary, which says "interrupted", and the
# shell's status for the signal.
interrupted=""
any_alive() {
  local pid
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null && return 0
  done
  return 1
}
on_signal() {
  local signal=$1 pids waited_for=0
  trap '' INT TERM
  interrupted=$signal
  echo
  echo "== test.sh: $signal${current_step:+ during the step '$current_step'}: stopping what the run started"
  pids=$(descendants $$)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    # shellcheck disable=SC2086
    while [ $waited_for -lt 50 ] && any_alive $pids; do
      sleep 0.1
      waited_for=$((waited_for + 1))
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
  fi
  summary
  [ "$signal" = SIGINT ] && exit 130
  exit 143
}

status=0
passed_total=0
failed_total=0
failures=()

# The disk the clone's build trees take (du of build/, whatever else the
# file system holds): its peak over the run, sampled every few seconds in
# the background and before a preset's tree is removed.
build_trees_kib() { du -sk build 2>/dev/null | awk '{ print $1 }' || true; }
disk_peak=0
disk_peak_file=""
disk_sampler=""
sample_disk() {
  local used
  used=$(build_trees_kib)
  [ -n "$used" ] && [ "$used" -gt "$disk_peak" ] && disk_peak=$used
  return 0
}
# The summary: the step times, the peak of the build trees, the failed
# tests and the count; an interrupted run says so and where.
summary() {
  local i sampled
  [ -z "$disk_sampler" ] || kill "$disk_sampler" 2>/dev/null || true
  sample_disk
  sampled=$([ -z "$disk_peak_file" ] || cat "$disk_peak_file" 2>/dev/null || true)
  [ -n "$sampled" ] && [ "$sampled" -gt "$disk_peak" ] && disk_peak=$sampled
  step_done "whole run" $((SECONDS - run_started))
  echo
  echo "== Step times (seconds)"
  for i in "${!step_names[@]}"; do
    printf '  %-24s %6d\n' "${step_names[$i]}" "${step_seconds[$i]}"
  done
  printf '  %-24s %6d MiB\n' "peak build trees" $((disk_peak / 1024))
  if [ ${#failures[@]} -ne 0 ]; then
    echo "== Failed tests (preset, pass, test -- the log line where it failed)"
    printf '  %s\n' "${failures[@]}"
  fi
  if [ -n "$interrupted" ]; then
    echo "test.sh: interrupted by $interrupted (${presets[*]}); the counts are those of the passes that ended"
  elif [ $status -ne 0 ]; then
    echo "test.sh: FAILED (${presets[*]})"
  else
    echo "test.sh: all tests passed (${presets[*]})"
  fi
  echo "$passed_total passed, $failed_total failed"
}

trap 'on_signal SIGINT' INT
trap 'on_signal SIGTERM' TERM

timed deps scripts/deps.sh

disk_peak_file=$(mktemp "${TMPDIR:-/tmp}/vemo-disk.XXXXXX")
(
  trap 'exit 0' TERM
  peak=0
  while :; do
    used=$(build_trees_kib)
    if [ -n "$used" ] && [ "$used" -gt "$peak" ]; then peak=$used; echo "$peak" > "$disk_peak_file"; fi
    sleep 5
  done
) &
disk_sampler=$!
trap 'kill "$disk_sampler" 2>/dev/null || true; rm -f "$disk_peak_file"' EXIT

# The compiler cache keys on paths relative to the clone, so a clone in
# another folder (CI's) reuses what an earlier build of the same sources left.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

jobs=${VEMO_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: VEMO_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
# The tests of the tsan preset: a regular expression, 'all', or by default
# those labelled tsan.
tsan_tests=${VEMO_TSAN_TESTS:-}

# Tests that start servers, phones and client programs share the machine
# with their own children: they run after the unit tests, half as many at a
# time, so that a loaded machine does not push them past their bounds. Two
# cores still run two: these tests mostly wait on their phones' lines, and
# two at a time halve the run there (docs/benchmarks.md).
e2e_jobs=$(( jobs > 3 ? jobs / 2 : jobs > 1 ? 2 : 1 ))

# The sources' layout first: it needs no build and fails in seconds.
if ! timed format scripts/check_format.sh; then
  status=1
  failures+=("[format] sources differ from .clang-format (scripts/check_format.sh names them)")
fi

# Every test binary writes a report, so that skipped tests show by name;
# under CI=true a skip for a missing package fails the run. CI's normal
# build carries no debug records (a failure names its test and line all the
# same) and leaves the benchmarks out (they are run by hand). CI compiles
# every preset with clang, about 40 % less compile time than GCC on a cold
# cache and half under ASan+UBSan, and the libraries' sources eight to a
# unit, half the time again (docs/benchmarks.md). GCC builds by hand (the
# presets' own compiler but tsan's), so both compilers see every change.
strict=""
ci_build=(-DVEMO_DEBUG_INFO=ON -DVEMO_BENCHMARKS_IN_ALL=ON)
ci_every=()
if [ "${CI:-}" = "true" ]; then
  strict="--strict"
  ci_build=(-DVEMO_DEBUG_INFO=OFF -DVEMO_BENCHMARKS_IN_ALL=OFF)
  ci_every=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVEMO_UNITY_PRODUCT=ON)
fi


# The first line of a failed test's output in `log` that says why it failed
# (a gtest failure, a sanitizer report, a time-out, a crash), as log:line:
# text; the test's own first output line when none does.
where_failed() {
  local log=$1 name=$2
  awk -v name="$name" '
    $0 ~ ("Test +#[0-9]+: " name " ") {
      inside = 1; start = NR
      # A time-out or a crash says so on the status line itself.
      if ($0 ~ /\*\*\*(Timeout|Exception)/) { sub(/^[ \t]+/, ""); print FILENAME ":" NR ": " $0; found = 1; exit }
      next
    }
    inside && (/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /tests passed, /) { exit }
    inside && (/Failure$|: Failure|\[  FAILED  \]|ERROR: [A-Za-z]*Sanitizer|WARNING: ThreadSanitizer|runtime error:|Timeout|terminate called|Assertion .* failed|Traceback|FAIL:|Error:/) {
      sub(/^[ \t]+/, ""); print FILENAME ":" NR ": " substr($0, 1, 200); found = 1; exit
    }
    END { if (!found && start) print FILENAME ":" start ": (see the output from this line)" }
  ' "$log"
}

# Runs one ctest pass of `preset` with a label filter, its output in its log
# (and on standard output), its exit status in the log's .status file.
ctest_pass() {
  local preset=$1 phase=$2 test_jobs=$3
  shift 3
  local logs="build/$preset/test-logs"
  local reports="build/$preset/test-reports"
  local log="$logs/$phase.log"
  local args=(--preset "$preset" -j "$test_jobs" "$@")
  if [ -n "$regex" ]; then
    args+=(-R "$regex")
  elif [ "$preset" = tsan ] && [ -z "$tsan_tests" ]; then
    args+=(-L tsan)
  elif [ "$preset" = tsan ] && [ "$tsan_tests" != all ]; then
    args+=(-R "$tsan_tests")
  fi
  mkdir -p "$logs"
  local result=0
  # Every run writes its reports into one folder, which the skip report reads.
  GTEST_OUTPUT="xml:$PWD/$reports/" "${niceness[@]}" ctest "${args[@]}" 2>&1 | tee "$log" || result=1
  echo $result > "$log.status"
}

# Counts a finished ctest pass of `preset`: its summary and its failures.
tally() {
  local preset=$1 phase=$2
  local log="build/$preset/test-logs/$phase.log"
  local result
  result=$(cat "$log.status" 2>/dev/null || echo 1)
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$summary" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<< "$summary")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<< "$summary")
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
  elif grep -q 'No tests were found' "$log"; then
    :
  else
    failed_total=$((failed_total + 1))
    failures+=("[$preset $phase] ctest did not finish: $log")
  fi
  if [ "$result" -ne 0 ]; then
    status=1
    local name
    while read -r name; do
      [ -n "$name" ] || continue
      failures+=("[$preset $phase] $name -- $(where_failed "$log" "$name")")
    done < <(sed -n -E 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*/\1/p' "$log")
  fi
}

# The build targets of `preset`: asan the unit tests, tsan the executables
# of its tests (all by default but with -R or VEMO_TSAN_TESTS, which name
# tests; a test is named as its target); the normal build everything.
# Prints nothing to build for a selection that matches no test.
build_targets() {
  local preset=$1
  if [ "$preset" = asan ]; then
    echo --target vemo_unit_tests
  elif [ "$preset" = tsan ] && [ -z "$regex" ] && [ -z "$tsan_tests" ]; then
    echo --target vemo_tsan_tests
  elif [ "$preset" = tsan ] && [ "$tsan_tests" != all ]; then
    local names
    names=$(ctest --preset tsan -N -R "${regex:-$tsan_tests}" | sed -n -E 's/^ *Test +#[0-9]+: ([^ ]+)$/\1/p' \
      | sed -E 's/_corpus$/_replay/')
    [ -n "$names" ] || return 1
    echo --target $names
  fi
}

quietly() { "$@" >/dev/null; }

configure_preset() {
  local preset=$1 extra=()
  [ "$preset" = default ] && extra=("${ci_build[@]}")
  extra+=("${ci_every[@]}")
  timed "$preset configure" quietly cmake --preset "$preset" "${extra[@]}"
}

# build_preset PRESET: builds what the preset's tests need (at the lowest
# priority while a process-starting pass runs beside it).
build_preset() {
  local preset=$1 targets
  if ! targets=$(build_targets "$preset"); then
    echo "== $preset: no test matches; nothing to build"
    return 0
  fi
  # shellcheck disable=SC2086
  timed "$preset build" "${niceness[@]}" cmake --build --preset "$preset" -j "$jobs" $targets
}

test_preset() {
  local preset=$1
  local reports="build/$preset/test-reports"
  echo "== $preset: tests"
  rm -rf "$reports" "build/$preset/tsan-reports"
  mkdir -p "$reports"
  local started=$SECONDS
  current_step="$preset unit tests"
  waited ctest_pass "$preset" unit "$jobs" -L unit
  current_step=""
  tally "$preset" unit
  step_done "$preset unit tests" $((SECONDS - started))
}

# The process-starting pass of `preset`, if it has one, in the background:
# its output goes to its log (shown when it is waited for), its seconds to
# the log's .seconds file.
start_e2e() {
  local preset=$1 selection
  case $preset in
    default) selection=(-LE unit) ;;
    # The packaging check has no threads of its own to watch.
    tsan) selection=(-L e2e -E '^install_test$') ;;
    *) return 1 ;;
  esac
  local log="build/$preset/test-logs/e2e.log"
  mkdir -p "build/$preset/test-logs"
  rm -f "$log.status" "$log.seconds"
  (
    started=$SECONDS
    ctest_pass "$preset" e2e "$e2e_jobs" "${selection[@]}" > /dev/null 2>&1
    echo $((SECONDS - started)) > "$log.seconds"
  ) &
  e2e_pid=$!
  e2e_preset=$preset
  echo "== $preset: process-starting tests (in the background, $log)"
}

# The reports' check for tests skipped, then, with CI=true, the removal of
# the build tree of a preset whose tests passed, to keep the disk free (its
# test logs stay).
end_preset() {
  local preset=$1
  python3 scripts/skipped_tests.py "build/$preset/test-reports" $strict || status=1
  sample_disk
  if [ "${CI:-}" = "true" ] && [ $status -eq 0 ] && [ "${VEMO_KEEP_BUILDS:-}" != "true" ]; then
    find "build/$preset" -mindepth 1 -maxdepth 1 ! -name test-logs ! -name test-reports ! -name tsan-reports \
      -exec rm -rf {} +
  fi
}

# Waits for the process-starting pass in the background, shows and counts
# it, and ends its preset.
end_e2e() {
  [ -n "$e2e_preset" ] || return 0
  local log="build/$e2e_preset/test-logs/e2e.log"
  current_step="$e2e_preset e2e tests"
  wait "$e2e_pid" || true
  current_step=""
  echo "== $e2e_preset: process-starting tests"
  cat "$log"
  tally "$e2e_preset" e2e
  step_done "$e2e_preset e2e tests" "$(cat "$log.seconds" 2>/dev/null || echo 0)"
  end_preset "$e2e_preset"
  e2e_preset=""
}

# The presets in order. A preset's process-starting tests mostly wait on
# their phones' lines: they run in the background while the next preset
# configures, builds and runs its unit tests beside them at the lowest
# priority, and end before the next preset's own process-starting tests
# start (one such pass at a time, so that their bounds hold).
niceness=()
e2e_pid=""
e2e_preset=""
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  niceness=()
  [ -z "$e2e_preset" ] || niceness=(nice -n 19)
  if ! configure_preset "$preset"; then
    status=1; failures+=("[$preset] configure failed"); continue
  fi
  if ! build_preset "$preset"; then
    status=1; failures+=("[$preset] build failed"); continue
  fi
  test_preset "$preset"
  end_e2e
  niceness=()
  start_e2e "$preset" || end_preset "$preset"
done
end_e2e

summary
exit $status
