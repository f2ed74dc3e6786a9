#!/bin/sh
# Builds the program and starts it against the local service on 127.0.0.1 (account "demo").
set -e
PELTO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$PELTO_ROOT/scripts/deps.sh"
pelto_install_deps
build_dir="${PELTO_BUILD_DIR:-$PELTO_ROOT/build}"
pelto_configure_build "$build_dir"

if [ ! -x "$build_dir/app/peltonest" ]; then
    echo "Built everything; the program itself does not exist yet."
    echo "Starting the local service alone on https://127.0.0.1:8443 (Ctrl-C stops it)."
    exec "$PELTO_ROOT/scripts/localservice.sh" "$build_dir"
fi

log="$build_dir/localservice.log"
"$PELTO_ROOT/scripts/localservice.sh" "$build_dir" >"$log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null' EXIT INT TERM
i=0
until grep -q '^READY' "$log" 2>/dev/null; do
    if ! kill -0 "$service_pid" 2>/dev/null || [ $i -ge 100 ]; then
        cat "$log" >&2
        echo "The local service did not start." >&2
        exit 1
    fi
    i=$((i + 1))
    sleep 0.1
done
grep -i 'password' "$log" || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the program under Xvfb."
    xvfb-run -a "$build_dir/app/peltonest"
else
    "$build_dir/app/peltonest"
fi
