#!/bin/sh
# Starts the local service for the run command, in the foreground, on the ports the build
# was configured with (PELTO_API_PORT and PELTO_NOTIFY_PORT in its CMake cache; 8443 REST
# and 8444 notifications by default), where the program calls, with the build's
# development certificates:
#
#     scripts/localservice.sh BUILD_DIR [more serve options]
#
# Its data stay in BUILD_DIR/localservice-data. The account "demo" gets the password in
# PELTO_DEMO_PASSWORD when that is set (also to change it later); otherwise a password is
# generated when the account is first made and printed once.
set -e
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR [serve options]" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
service="$root/tools/localservice/localservice.py"
deploy="$build_dir/deploy"
data="$build_dir/localservice-data"
for f in "$deploy/dev-server.pem" "$deploy/dev-server.key"; do
    if [ ! -f "$f" ]; then
        echo "$f is missing: configure the build first" >&2
        exit 1
    fi
done
mkdir -p "$data"
chmod 700 "$data"

# cache_value NAME DEFAULT: the build's configured value of NAME, else DEFAULT.
cache_value() {
    value=$(sed -n "s/^$1:[A-Za-z]*=//p" "$build_dir/CMakeCache.txt" 2>/dev/null | head -n 1)
    echo "${value:-$2}"
}
api_port=$(cache_value PELTO_API_PORT 8443)
notify_port=$(cache_value PELTO_NOTIFY_PORT 8444)

if [ -n "${PELTO_DEMO_PASSWORD:-}" ]; then
    "$python" -B "$service" create-account --data "$data" --user demo --password-env PELTO_DEMO_PASSWORD --update
else
    generated=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    rc=0
    PELTO_DEMO_PASSWORD="$generated" "$python" -B "$service" create-account --data "$data" --user demo \
        --password-env PELTO_DEMO_PASSWORD >/dev/null 2>&1 || rc=$?
    case $rc in
        0) echo "Account demo, password $generated (shown once; set PELTO_DEMO_PASSWORD to choose one)" ;;
        3) echo "Account demo exists (set PELTO_DEMO_PASSWORD to change its password)" ;;
        *) exit "$rc" ;;
    esac
fi

set -- --data "$data" --cert "$deploy/dev-server.pem" --key "$deploy/dev-server.key" \
    --api-port "$api_port" --notify-port "$notify_port" --download-path /software/tovena "$@"
if [ -f "$deploy/partner-api-key" ]; then
    set -- "$@" --partner-api-key-file "$deploy/partner-api-key"
fi
exec "$python" -B "$service" serve "$@"
