#!/usr/bin/env bash
# Runs the host benchmark on a private X display: bash bench/host/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
# The application checks for a new extractor at launch; here it asks loopback, where nothing answers.
cmake -S . -B build -DNELM_MANIFEST_PRIMARY_HOST=http://127.0.0.1:9 -DNELM_MANIFEST_MIRROR_HOST=http://127.0.0.1:9 >/dev/null
cmake --build build --target bench-host-startup -j3 >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" ./build/bench/host/bench-host-startup "$@"
