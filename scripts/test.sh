#!/bin/sh
# Builds everything and runs every test. Installs what a fresh machine lacks.
set -e
PELTO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$PELTO_ROOT/scripts/deps.sh"
pelto_install_deps
build_dir="${PELTO_BUILD_DIR:-$PELTO_ROOT/build}"
pelto_configure_build "$build_dir"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
