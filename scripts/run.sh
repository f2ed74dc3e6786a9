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
    port=$(sed -n 's/^PELTO_API_PORT:[A-Za-z]*=//p' "$build_dir/CMakeCache.txt" | head -n 1)
    echo "Starting the local service alone on https://127.0.0.1:${port:-8443} (Ctrl-C stops it)."
    exec "$PELTO_ROOT/scripts/localservice.sh" "$build_dir"
fi

# wait_until PID LOG WHAT TEST...: waits up to 10 s for TEST to succeed while PID runs;
# otherwise shows LOG and stops with "WHAT did not start.".
wait_until() {
    pid=$1 out=$2 what=$3
    shift 3
    i=0
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null || [ $i -ge 100 ]; then
            cat "$out" >&2
            echo "$what did not start." >&2
            exit 1
        fi
        i=$((i + 1))
        sleep 0.1
    done
}

log="$build_dir/localservice.log"
"$PELTO_ROOT/scripts/localservice.sh" "$build_dir" >"$log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null' EXIT INT TERM
wait_until "$service_pid" "$log" "The local service" grep -q '^READY' "$log"
grep -i 'password' "$log" || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the program under Xvfb."
    # Xvfb runs in a session of its own, so that Ctrl-C reaches only the program (which
    # then shuts down in order) and not the display it is drawing on.
    display_file="$build_dir/xvfb.display"
    rm -f "$display_file"
    setsid Xvfb -displayfd 3 -nolisten tcp 3>"$display_file" >"$build_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    trap 'kill "$service_pid" "$xvfb_pid" 2>/dev/null' EXIT INT TERM
    wait_until "$xvfb_pid" "$build_dir/xvfb.log" "Xvfb" test -s "$display_file"
    DISPLAY=":$(head -n 1 "$display_file")"
    export DISPLAY
fi
"$build_dir/app/peltonest"
