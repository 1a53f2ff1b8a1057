#!/usr/bin/env bash
# Runs the host benchmark on a private X display: bash bench/host/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench-host-startup -j3 >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" ./build/bench/host/bench-host-startup "$@"
