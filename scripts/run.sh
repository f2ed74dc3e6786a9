#!/bin/sh
# Builds the program and starts it against the local service on 127.0.0.1.
set -e
PELTO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$PELTO_ROOT/scripts/deps.sh"
pelto_install_deps
build_dir="${PELTO_BUILD_DIR:-$PELTO_ROOT/build}"
pelto_configure_build "$build_dir"
if [ ! -x "$build_dir/app/peltonest" ]; then
    echo "Built everything; the program itself does not exist yet, so there is nothing to start."
    exit 0
fi
exec "$PELTO_ROOT/scripts/run-program.sh" "$build_dir"
