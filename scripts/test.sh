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
# The next preset builds at the lowest priority while the normal build's
# process-starting tests run: they mostly wait on their phones' lines.
# Ends with the time of each step, the list of failed tests (each with the
# log line where it failed) and a line "N passed, N failed".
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
  CI=true           a test skipped for a missing package fails the run; the
                    normal build has no debug records, leaves the
                    benchmarks out and compiles with clang

Examples:
  scripts/test.sh default                 the normal build and its tests only
  scripts/test.sh -R port_ default asan   the port's tests, normal and ASan
  VEMO_JOBS=2 scripts/test.sh tsan        the ThreadSanitizer run on 2 cores
Logs: build/<preset>/test-logs/<unit|e2e>.log; reports: build/<preset>/test-reports.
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
# timed NAME COMMAND...: runs COMMAND as the step NAME; its status is the
# command's.
timed() {
  local name=$1 started=$SECONDS result=0
  shift
  "$@" || result=$?
  step_done "$name" $((SECONDS - started))
  return $result
}

timed deps scripts/deps.sh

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
status=0
passed_total=0
failed_total=0
failures=()

# The sources' layout first: it needs no build and fails in seconds.
if ! timed format scripts/check_format.sh; then
  status=1
  failures+=("[format] sources differ from .clang-format (scripts/check_format.sh names them)")
fi

# Every test binary writes a report, so that skipped tests show by name;
# under CI=true a skip for a missing package fails the run. CI's normal
# build carries no debug records (a failure names its test and line all the
# same), leaves the benchmarks out (they are run by hand) and compiles with
# clang, as the tsan preset does: about 40 % less compile time than GCC on a
# cold cache (docs/benchmarks.md), and GCC still builds by hand and under
# ASan+UBSan, so both compilers see every change. (clang 14 with address and
# undefined together miscompiles some range comparisons at -O1, so the asan
# preset stays GCC's.)
strict=""
ci_build=(-DVEMO_DEBUG_INFO=ON -DVEMO_BENCHMARKS_IN_ALL=ON)
if [ "${CI:-}" = "true" ]; then
  strict="--strict"
  ci_build=(-DVEMO_DEBUG_INFO=OFF -DVEMO_BENCHMARKS_IN_ALL=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# The disk the build trees take: the peak of the file system's use over the
# run, sampled every few seconds, against its use at the start.
disk_used() { df -Pk . | awk 'NR == 2 { print $3 }'; }
disk_start=$(disk_used)
disk_peak_file=$(mktemp "${TMPDIR:-/tmp}/vemo-disk.XXXXXX")
echo "$disk_start" > "$disk_peak_file"
(
  trap 'exit 0' TERM
  peak=$disk_start
  while :; do
    used=$(disk_used)
    if [ "$used" -gt "$peak" ]; then peak=$used; echo "$peak" > "$disk_peak_file"; fi
    sleep 5
  done
) &
disk_sampler=$!
trap 'kill $disk_sampler 2>/dev/null; rm -f "$disk_peak_file"' EXIT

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

# Runs one ctest pass of `preset` with a label filter; keeps its log, its
# summary and its failures.
run_tests() {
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
  GTEST_OUTPUT="xml:$PWD/$reports/" ctest "${args[@]}" 2>&1 | tee "$log" || result=1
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
  if [ $result -ne 0 ]; then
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
  timed "$preset configure" quietly cmake --preset "$preset" "${extra[@]}"
}

# build_preset PRESET [nice]: builds what the preset's tests need; with
# `nice`, at the lowest priority, its seconds also in build/PRESET/build.seconds
# (it runs in the background, whose steps the list above does not see).
build_preset() {
  local preset=$1 priority=() targets started=$SECONDS result=0
  [ "${2:-}" = nice ] && priority=(nice -n 19)
  if ! targets=$(build_targets "$preset"); then
    echo "== $preset: no test matches; nothing to build"
    return 0
  fi
  # shellcheck disable=SC2086
  timed "$preset build" "${priority[@]}" cmake --build --preset "$preset" -j "$jobs" $targets || result=$?
  [ -z "${priority[*]}" ] || echo $((SECONDS - started)) > "build/$preset/build.seconds"
  return $result
}

test_preset() {
  local preset=$1
  local reports="build/$preset/test-reports"
  echo "== $preset: tests"
  rm -rf "$reports" "build/$preset/tsan-reports"
  mkdir -p "$reports"
  local started=$SECONDS
  run_tests "$preset" unit "$jobs" -L unit
  step_done "$preset unit tests" $((SECONDS - started))
}

e2e_preset() {
  local preset=$1 started=$SECONDS
  case $preset in
    default) run_tests "$preset" e2e "$e2e_jobs" -LE unit ;;
    # The packaging check has no threads of its own to watch.
    tsan) run_tests "$preset" e2e "$e2e_jobs" -L e2e -E '^install_test$' ;;
    *) return 0 ;;
  esac
  step_done "$preset e2e tests" $((SECONDS - started))
}

finish_preset() {
  python3 scripts/skipped_tests.py "build/$1/test-reports" $strict || status=1
}

# The presets in order; while one preset's process-starting tests run, the
# next one builds in the background at the lowest priority (its output in
# its build.log, shown when it is waited for).
declare -A configured=()
background=""
background_preset=""
for index in "${!presets[@]}"; do
  preset=${presets[$index]}
  echo "== $preset: configure and build"
  if [ "$background_preset" = "$preset" ]; then
    echo "== $preset: waiting for its build (started in the background)"
    build_result=0
    wait "$background" || build_result=$?
    cat "build/$preset/build.log"
    step_done "$preset build (in the background)" "$(cat "build/$preset/build.seconds" 2>/dev/null || echo 0)"
    background=""
    background_preset=""
  else
    build_result=0
    if [ -z "${configured[$preset]:-}" ]; then
      configure_preset "$preset" || { status=1; failures+=("[$preset] configure failed"); continue; }
    fi
    build_preset "$preset" || build_result=$?
  fi
  if [ $build_result -ne 0 ]; then
    status=1; failures+=("[$preset] build failed"); continue
  fi
  test_preset "$preset"
  next=${presets[$((index + 1))]:-}
  if [ -n "$next" ] && { [ "$preset" = default ] || [ "$preset" = tsan ]; } && [ "$next" != "$preset" ]; then
    if configure_preset "$next"; then
      configured[$next]=1
      rm -f "build/$next/build.seconds"
      build_preset "$next" nice > "build/$next/build.log" 2>&1 &
      background=$!
      background_preset=$next
    else
      configured[$next]=failed
    fi
  fi
  e2e_preset "$preset"
  finish_preset "$preset"
  # With CI=true the build tree of a preset whose tests passed is removed to
  # keep the disk free; its test logs stay.
  if [ "${CI:-}" = "true" ] && [ $status -eq 0 ] && [ "${VEMO_KEEP_BUILDS:-}" != "true" ]; then
    find "build/$preset" -mindepth 1 -maxdepth 1 ! -name test-logs ! -name test-reports ! -name tsan-reports \
      -exec rm -rf {} +
  fi
done
if [ -n "$background" ]; then
  wait "$background" || true
fi

kill $disk_sampler 2>/dev/null || true
disk_peak=$(cat "$disk_peak_file")
step_done "whole run" $((SECONDS - run_started))
echo
echo "== Step times (seconds)"
for i in "${!step_names[@]}"; do
  printf '  %-24s %6d\n' "${step_names[$i]}" "${step_seconds[$i]}"
done
printf '  %-24s %6d MiB\n' "peak disk used" $(( (disk_peak - disk_start) / 1024 ))
if [ ${#failures[@]} -ne 0 ]; then
  echo "== Failed tests (preset, pass, test -- the log line where it failed)"
  printf '  %s\n' "${failures[@]}"
fi
if [ $status -ne 0 ]; then
  echo "test.sh: FAILED (${presets[*]})"
else
  echo "test.sh: all tests passed (${presets[*]})"
fi
echo "$passed_total passed, $failed_total failed"
exit $status
