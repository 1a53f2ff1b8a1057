#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer + UndefinedBehavior-
# Sanitizer and runs each for a while (not part of the test suite).
# usage: tools/fuzz.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
# Corpora grow in build-fuzz/corpus/<target>; findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_manifest fuzz_state fuzz_headers fuzz_progress fuzz_extractor_json)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELM_SANITIZE=ON \
  -DNELM_BUILD_FUZZ=ON -DNELM_BUILD_TESTS=OFF -DNELM_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${NELM_FUZZ_JOBS:-3}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  cp -n fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target for ${seconds}s"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$target"- "$corpus"
done
