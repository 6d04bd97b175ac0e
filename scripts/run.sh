#!/usr/bin/env bash
# Sets everything up and starts the program. When no meter is configured, a
# simulated instrument with a demo archive answers on COM1.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: start it under a virtual display with: xvfb-run -a $0"
    exit 1
fi

install_packages
BUILD="$ROOT/build"
build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTNZ_BUILD_TESTS=OFF -DTNZ_BUILD_BENCH=OFF

BIN="$BUILD/bin"
PROGRAM="$BIN/tnzosci24"

if [[ -x "$BIN/tnz-demo-port" ]]; then
    # Starts the simulator (unless COM1 is already set in the settings) and
    # points COM1 at it.
    "$BIN/tnz-demo-port" "$PROGRAM" &
    DEMO_PID=$!
    trap 'kill $DEMO_PID 2>/dev/null || true' EXIT
    sleep 1
fi

say "Starting $PROGRAM"
"$PROGRAM"
