#!/usr/bin/env bash
# Builds and runs the benchmark of playback beside extractor installs:
# bash bench/updater/run-beside-playback.sh [--seconds N] [--size-mb N] [--cpus N]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build >/dev/null
cmake --build build -j3 --target updater_playback_bench >/dev/null
exec build/bench/updater/updater_playback_bench "$@"
