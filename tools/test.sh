#!/usr/bin/env bash
# Installs what is needed, builds NelmPlayer with warnings as errors, and runs every test: once
# in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# The tests run in a private world of their own (tools/test-world.sh): Xvfb, a session bus that
# starts no service on demand, fresh home and XDG folders, nothing of a desktop session it is
# started from. The test-only packages include what every desktop has (dbus-x11, a notification
# daemon), so the suite proves it runs on a desktop too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --test

jobs=$(nproc)
parallel=$(( jobs > 2 ? jobs : 2 ))

# The application started by the tests checks for a new extractor at launch: in the test builds
# it asks loopback, where nothing answers, instead of the deployment's update hosts.
update_hosts=(-DNELM_MANIFEST_PRIMARY_HOST=http://127.0.0.1:9 -DNELM_MANIFEST_MIRROR_HOST=http://127.0.0.1:9)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELM_WERROR=ON "${update_hosts[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Each test program's cases run as separate CTest tests, in parallel.
  bash tools/test-world.sh ctest --test-dir "$dir" --output-on-failure -j "$parallel" ${NELM_CTEST_ARGS:-}
}

echo "== build and test"
run_suite build

if [ "${NELM_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  NELM_CTEST_ARGS="-LE nosan ${NELM_CTEST_ARGS:-}" run_suite build-sanitize -DNELM_SANITIZE=ON -DNELM_BUILD_BENCH=OFF
fi
