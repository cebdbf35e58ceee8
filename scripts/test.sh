#!/usr/bin/env bash
# Installs what is missing, builds, and runs the suite's tests:
#   default  the normal build: everything built, the unit tests, then the
#            tests that start processes (label e2e) on half the jobs
#   asan     AddressSanitizer + UBSan: only the unit tests are built and run
#   tsan     ThreadSanitizer: the unit and process-starting tests of the parts
#            that run threads (VEMO_TSAN_TESTS), only their executables
#            built; every report of a child process fails its test
# and ends with the list of failed tests, each with the log line where it
# failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/test.sh [-h] [-R REGEX] [PRESET...]

Builds and tests the presets named (default: default asan tsan), in order.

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
                    names (default: the tests of the parts that run threads;
                    'all': every unit and process-starting test); -R wins
  CI=true           a test skipped for a missing package fails the run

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
  read -r -a presets <<< "${VEMO_PRESETS:-default asan tsan}"
fi

scripts/deps.sh

# The compiler cache keys on paths relative to the clone, so a clone in
# another folder (CI's) reuses what an earlier build of the same sources left.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

jobs=${VEMO_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: VEMO_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
# The tests the tsan preset builds and runs: those of the parts that run
# threads of their own or start processes (the remote-call runtime, the
# component base, the port, the phone, the server, the agents, the client
# library's transports and server road, the simulated phone, the script
# engine's interpreter thread, the NV groups and models, the controls' road
# to the server, the control host, the Qt UI loop). Parsers, storage and
# generators run on one thread: their races would show nowhere. CTest's
# expressions hold at most ten groups: add names, not groups.
tsan_default='^(platform_core_test|named_test|com_(connection_point|activation)_test|rpc_(connection_watch|loop|remote)_test|component_.*|client_(transport|server|context_table|sarn_c_program)_test|client_.*_e2e_test|software_download_(e2e_)?test|port_(object|module|detection|usb|config)_test|phone_(object|module|integration|efs_port)_test|server_.*_test|task_loop_test|config_agent_test|gostel_process_test|download_agent_test|agent_.*_test|kelb_(phone|protocol)_test|streaming_protocol_test|nv_backup_test|multi_image_download_test|hex_pbn_.*_test|image_download_phone_test|local_download_test|wince_download_test|msp_attach_phone_test|sim_test|phonesim_program_test|pimo_script_engine_test|nv_group_test|nv_group_phone_test|model_.*_test|controls_server_test|controls_lists_test|controls_lists_server_test|serviceprog_.*_test|controlhost_e2e_test|ui_qt_test|ui_test|pimo_modules_test|pondel_test|marlet_dialog_test|marlet_app_test|marlet_run_test|frontends_dialogs_test|frontends_download_log_test|frontends_port_dialogs_test|efs_transfer_storage_test)$'
tsan_tests=${VEMO_TSAN_TESTS:-$tsan_default}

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

# Every test binary writes a report, so that skipped tests show by name;
# under CI=true a skip for a missing package fails the run.
strict=""
if [ "${CI:-}" = "true" ]; then
  strict="--strict"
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

run_preset() {
  local preset=$1
  local reports="build/$preset/test-reports"
  echo "== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null; then
    status=1; failures+=("[$preset] configure failed"); return
  fi
  # The sanitizer presets build only what they run: asan the unit tests,
  # tsan the executables of its tests (a test is named as its target).
  local target=()
  if [ "$preset" = asan ]; then
    target=(--target vemo_unit_tests)
  elif [ "$preset" = tsan ] && [ "$tsan_tests" != all ]; then
    local names
    names=$(ctest --preset tsan -N -R "${regex:-$tsan_tests}" | sed -n -E 's/^ *Test +#[0-9]+: ([^ ]+)$/\1/p' \
      | sed -E 's/_corpus$/_replay/')
    if [ -z "$names" ]; then
      echo "== $preset: no test matches; nothing to build"
      return
    fi
    # shellcheck disable=SC2206
    target=(--target $names)
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" "${target[@]}"; then
    status=1; failures+=("[$preset] build failed"); return
  fi
  echo "== $preset: tests"
  rm -rf "$reports" "build/$preset/tsan-reports"
  mkdir -p "$reports"
  run_tests "$preset" unit "$jobs" -L unit
  case $preset in
    default) run_tests "$preset" e2e "$e2e_jobs" -LE unit ;;
    # The packaging check has no threads of its own to watch.
    tsan) run_tests "$preset" e2e "$e2e_jobs" -L e2e -E '^install_test$' ;;
  esac
  python3 scripts/skipped_tests.py "$reports" $strict || status=1
}

for preset in "${presets[@]}"; do
  run_preset "$preset"
done

echo
if [ ${#failures[@]} -ne 0 ]; then
  echo "== Failed tests (preset, pass, test -- the log line where it failed)"
  printf '  %s\n' "${failures[@]}"
fi
if [ $status -ne 0 ]; then
  echo "test.sh: FAILED: $passed_total passed, $failed_total failed (${presets[*]})"
else
  echo "test.sh: all tests passed: $passed_total passed, $failed_total failed (${presets[*]})"
fi
exit $status
