#!/bin/sh
# Runs a test program on a desktop of its own: a private X server on the first free display
# (the server picks it, so parallel runs never meet) and a private session bus, on which
# the test plays the tray host. Nothing reaches the machine's own display or buses.
#   run-on-desktop.sh <program> [arguments...]
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 $xvfb 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        kill $xvfb 2>/dev/null
        rm -rf "$dir"
        exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$dir/display")"
QT_QPA_PLATFORM=xcb
export DISPLAY QT_QPA_PLATFORM
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP
dbus-run-session -- "$@"
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$dir"
exit $status
