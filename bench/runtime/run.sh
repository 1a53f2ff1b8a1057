#!/usr/bin/env bash
# Runs the script runtime benchmark in the real web view under its own Xvfb and session bus.
# Usage: bash bench/runtime/run.sh [events] [round trips]   (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/../.."
exec xvfb-run -a dbus-run-session -- ./build/bench/runtime/runtime_bench "$@"
