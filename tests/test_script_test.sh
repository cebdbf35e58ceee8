#!/usr/bin/env bash
# scripts/test.sh stops at one signal: a Ctrl-C (SIGINT to its whole
# process group, as a terminal sends it) or a SIGTERM to the script alone
# ends the run and every process it started within seconds, and the summary
# says "interrupted", not "failed". Its disk figure is the size of the
# clone's own build trees.
#
# The run is the real script in a clone of its own whose tools are stand-ins:
# the build is a `cmake` that waits, as ninja does, until it is stopped (it
# leaves a child of its own behind when only it is signalled), so that
# nothing real is built.
#   test_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vemo-test-script-XXXXXX")
trap 'kill -KILL $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

# waits up to 60 s for a file to exist (the stand-ins leave their marks).
wait_for_file() {
  local file=$1 tries=0
  while [ ! -e "$file" ]; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || return 1
    sleep 0.1
  done
}

make_clone() {
  local clone=$1
  mkdir -p "$clone/scripts" "$clone/bin" "$clone/build/default"
  cp "$source_dir/scripts/test.sh" "$clone/scripts/"
  printf '#!/bin/sh\nexit 0\n' > "$clone/scripts/deps.sh"
  printf '#!/bin/sh\nexit 0\n' > "$clone/scripts/check_format.sh"
  printf 'import sys\n' > "$clone/scripts/skipped_tests.py"
  chmod +x "$clone/scripts/"*.sh
  # 2 MiB of build tree: the figure the summary must give.
  head -c 2097152 /dev/zero > "$clone/build/default/objects"
  cat > "$clone/bin/cmake" <<EOF
#!/bin/bash
case " \$* " in
  *" --build "*)
    trap 'exit 130' INT
    sleep 300 &
    echo \$! > "$clone/child.pid"
    echo \$\$ > "$clone/build.pid"
    wait ;;
esac
exit 0
EOF
  printf '#!/bin/sh\necho "100%% tests passed, 0 tests failed out of 1"\n' > "$clone/bin/ctest"
  chmod +x "$clone/bin/cmake" "$clone/bin/ctest"
}

fail=0
for signal in INT TERM; do
  clone=$work/$signal
  make_clone "$clone"
  # Its own session, so that a signal to its group reaches nothing else, and
  # SIGINT as a terminal leaves it (a command started with & ignores it).
  PATH=$clone/bin:$PATH python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp("bash", ["bash"] + sys.argv[1:])' "$clone/scripts/test.sh" default > "$clone/out" 2>&1 &
  runner=$!
  echo $runner > "$work/$signal-runner.pid"
  if ! wait_for_file "$clone/build.pid"; then
    echo "$signal: the run never reached its build"; cat "$clone/out"; fail=1; continue
  fi
  if [ "$signal" = INT ]; then
    kill -INT -- "-$runner"
    expected=130
  else
    kill -TERM "$runner"
    expected=143
  fi
  # The run ends within seconds (its stopping waits five at most).
  tries=0
  while kill -0 "$runner" 2>/dev/null && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$runner" 2>/dev/null; then
    echo "SIG$signal: the run went on 30 s after the signal"; cat "$clone/out"; fail=1
    continue
  fi
  result=0
  wait "$runner" || result=$?
  [ "$result" -eq "$expected" ] || { echo "SIG$signal: exit status $result, not $expected"; fail=1; }
  for pid_file in build.pid child.pid; do
    if kill -0 "$(cat "$clone/$pid_file")" 2>/dev/null; then
      echo "SIG$signal: a process the run started is still running ($pid_file)"; fail=1
    fi
  done
  grep -q "interrupted by SIG$signal" "$clone/out" || { echo "SIG$signal: the summary does not say interrupted"; fail=1; }
  ! grep -q "FAILED\|build failed" "$clone/out" || { echo "SIG$signal: the summary reports a failure"; fail=1; }
  grep -q "^== default: tests" "$clone/out" && { echo "SIG$signal: the run went on to the tests"; fail=1; }
  grep -Eq "peak build trees +2 MiB" "$clone/out" || { echo "SIG$signal: the build trees' figure is not 2 MiB"; fail=1; }
  [ $fail -eq 0 ] || cat "$clone/out"
done
[ $fail -eq 0 ] && echo "one signal stopped the run and everything it started"
exit $fail
