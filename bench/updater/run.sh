#!/usr/bin/env bash
# Builds and runs the updater's install benchmark: bash bench/updater/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build >/dev/null
cmake --build build -j3 --target updater_install_bench >/dev/null
build/bench/updater/updater_install_bench "${1:-5}"
