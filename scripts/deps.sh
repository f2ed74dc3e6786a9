#!/bin/sh
# Installs the Debian packages that the build, the tests and the local service need,
# when some are missing. Sourced by the run and test commands.
PELTO_PACKAGES="build-essential cmake ninja-build ccache pkg-config openssl sqlite3 curl
 qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite qttools5-dev-tools
 libspdlog-dev libssl-dev libzmq3-dev cppzmq-dev libxml2-utils
 python3 python3-aiohttp python3-websockets python3-zmq python3-pil xvfb xauth xclip dbus-daemon dbus-bin dbus-session-bus-common inotify-tools"

pelto_install_deps() {
    missing=""
    for p in $PELTO_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing || return 1
}

# pelto_configure_build FOLDER [CMAKE OPTION...]
pelto_configure_build() {
    build_dir="$1"
    shift
    jobs=$(nproc 2>/dev/null || echo 2)
    cmake -S "$PELTO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return 1
    # PELTO_BUILD_TARGET: one target instead of all of them.
    cmake --build "$build_dir" -j "$jobs" ${PELTO_BUILD_TARGET:+--target "$PELTO_BUILD_TARGET"} || return 1
}
