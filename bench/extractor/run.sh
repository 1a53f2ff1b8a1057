#!/usr/bin/env bash
# Builds and runs the extractor benchmark. Extra arguments go to the program:
#   --runs N      timed repetitions of each measurement (default 15)
#   --python P    the Python interpreter to compare with (default /usr/bin/python3)
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -DNELM_WERROR=ON >/dev/null
cmake --build build -j3 --target extractor_bench nelm-host >/dev/null
exec build/bench/extractor/extractor_bench "$@"
