#!/usr/bin/env bash
# Runs the host benchmarks on a private X display with a window manager: start-up, idle memory and
# wake-ups, then the CPU while playing against mpv, and the main thread's longest stall during the
# first play beside its longest stall during steady playback.
# usage: bash bench/host/run.sh [--runs N] [--seconds S] [--soak MINUTES]
#   --seconds: length of each measured playback spell (default 15)
#   --soak: also play that many minutes and compare the memory with the first minute's (default off)
#   --first-play-only 1: of the playback figures only the main thread's stalls (start-up still runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
# The application checks for a new extractor at launch; here it asks loopback, where nothing answers.
cmake -S . -B build -DNELM_MANIFEST_PRIMARY_HOST=http://127.0.0.1:9 -DNELM_MANIFEST_MIRROR_HOST=http://127.0.0.1:9 >/dev/null
cmake --build build --target bench-host-startup bench-host-playback -j3 >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/host/with-window-manager.sh ./build/bench/host/bench-host-startup "$@"
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/host/with-window-manager.sh ./build/bench/host/bench-host-playback "$@"
