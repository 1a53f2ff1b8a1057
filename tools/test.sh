#!/usr/bin/env bash
# Installs what is needed, builds NelmPlayer with warnings as errors, and runs every test: once
# in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# Tests that need a display or a session bus get them here: Xvfb through xvfb-run and a private
# bus through dbus-run-session (no bus outlives the run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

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
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    dbus-run-session -- \
    ctest --test-dir "$dir" --output-on-failure -j "$parallel" ${NELM_CTEST_ARGS:-}
}

echo "== build and test"
run_suite build

if [ "${NELM_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  NELM_CTEST_ARGS="-LE nosan ${NELM_CTEST_ARGS:-}" run_suite build-sanitize -DNELM_SANITIZE=ON -DNELM_BUILD_BENCH=OFF
fi
