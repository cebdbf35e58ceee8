#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job of the suite
# against the simulated phone.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

build=build/default
if [ ! -x "$build/sim/vemo-phonesim" ]; then
  echo "demo: the platform layer is built; the phone road (simulated phone and"
  echo "demo: client library) is not there yet, so there is no phone job to run."
  exit 0
fi
