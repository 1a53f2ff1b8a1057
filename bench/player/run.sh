#!/usr/bin/env bash
# Builds and runs the playback benchmark: nelm-host against mpv, 60 s file at speed 4, meter on.
# usage: bash bench/player/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build >/dev/null
cmake --build build --target player_bench -j3 >/dev/null
exec ./build/bench/player/player_bench "$@"
