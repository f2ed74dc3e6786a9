#!/bin/sh
# Builds everything and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer in a second folder (no benchmarks, no Python tests) and runs
# the engine and store tests there. A failed test or any sanitizer report fails the run.
# Installs what a fresh machine lacks. Arguments go to both ctest runs (e.g. -R pattern);
# PELTO_CMAKE_OPTIONS, split at blanks, to both configures (e.g. "-DPELTO_API_PORT=9443
# -DPELTO_NOTIFY_PORT=9444" where another checkout's local service holds the default ports).
set -e
PELTO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$PELTO_ROOT/scripts/deps.sh"
pelto_install_deps
build_dir="${PELTO_BUILD_DIR:-$PELTO_ROOT/build}"
sanitized_dir="${PELTO_SANITIZED_BUILD_DIR:-$build_dir-sanitized}"
jobs=$(nproc 2>/dev/null || echo 2)
failed=""

# shellcheck disable=SC2086 # the options are split on purpose
pelto_configure_build "$build_dir" ${PELTO_CMAKE_OPTIONS:-}
# The two-device fault suite and seeded trial (label "long") run only when asked for:
# PELTO_LONG_TESTS=1.
long_skip="-LE long"
if [ "${PELTO_LONG_TESTS:-}" = 1 ]; then
    long_skip=""
fi
# shellcheck disable=SC2086 # an empty skip adds no argument
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" $long_skip "$@") || failed="$failed tests"

# The sanitized pass takes the engine and store tests (backup, upload, download, sync, notify,
# and the whole-program tests that drive them): with the full pass before it, that is what fits
# in CI's time on two cores. PELTO_SANITIZED_TESTS=all takes every test.
# The two-device suites (labels "twodevices" and "long") take minutes each and run in the
# first pass only.
sanitized_folders="backup/db;backup/scan;upload;download;sync/store;sync/engine;sync/events;notify;integration"
sanitized_skip="-LE long|twodevices"
if [ "${PELTO_SANITIZED_TESTS:-}" = all ]; then
    sanitized_folders=""
    sanitized_skip=""
fi
PELTO_BUILD_TARGET=pelto_tests
# shellcheck disable=SC2086
pelto_configure_build "$sanitized_dir" ${PELTO_CMAKE_OPTIONS:-} -DPELTO_SANITIZE=ON -DPELTO_BENCHMARKS=OFF \
    "-DPELTO_TEST_FOLDERS=$sanitized_folders"
unset PELTO_BUILD_TARGET
reports="$sanitized_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# shellcheck disable=SC2086 # an empty skip adds no argument
(cd "$sanitized_dir" && ctest --output-on-failure -j "$jobs" $sanitized_skip "$@") || failed="$failed sanitized-tests"
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "=== $report"
        cat "$report"
    done
    failed="$failed sanitizer-reports"
fi

if [ -n "$failed" ]; then
    echo "Failed:$failed"
    exit 1
fi
echo "All tests passed, also under the sanitizers."
