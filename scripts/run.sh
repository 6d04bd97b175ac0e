#!/usr/bin/env bash
# Sets everything up and starts the program with a simulated meter (the demo
# meter) standing in for COM1 for this run only. The user's settings are never
# changed by the demo; a COM1 set in the settings is used as set.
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

DEMO=()
if [[ -x "$BIN/tnz-demo-port" ]]; then
    # Serves until the program has ended (or this script is stopped).
    "$BIN/tnz-demo-port" "$PROGRAM" &
    DEMO_PID=$!
    trap 'kill $DEMO_PID 2>/dev/null || true' EXIT
    DEMO=(--demo)
fi

say "Starting $PROGRAM ${DEMO[*]}"
"$PROGRAM" "${DEMO[@]}"
