#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs what is missing and builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running need (run.sh installs only these).
PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-translations-l10n qt6-charts-dev libqt6opengl6-dev libgl-dev
    firebird-dev firebird3.0-server-core
    libxlsxwriter-dev libxcb1-dev libudev-dev zlib1g-dev qtkeychain-qt6-dev
    fonts-dejavu-core fonts-liberation2 fonts-crosextra-carlito xdg-utils
)
# What only the test suite needs (test.sh installs these as well): compilers
# and sanitizer run-times, the formatter, a virtual display and the tools the
# tests look at files with, the package checks, umockdev for a fake USB
# adapter in the port tests, and the Firebird server the tests of projects on a
# server start privately on a free port (install_packages sets
# DEBIAN_FRONTEND=noninteractive; a server its package may start on port 3050
# is neither used nor disturbed).
TEST_PACKAGES=(
    clang clang-format libclang-rt-14-dev
    firebird3.0-utils firebird3.0-server
    xvfb xauth imagemagick poppler-utils unzip
    python3-openpyxl stress-ng desktop-file-utils shared-mime-info dpkg-dev locales
    umockdev libumockdev-dev
)

say() { printf '\n==> %s\n' "$*"; }

# install_packages [package...]: the given packages, or PACKAGES.
install_packages() {
    local wanted=("$@")
    ((${#wanted[@]})) || wanted=("${PACKAGES[@]}")
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        say "All Debian packages are present"
        return
    fi
    say "Installing Debian packages: ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq || true
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The exports are tested under the users' Russian locale too.
ensure_locale() {
    locale -a 2>/dev/null | grep -qix 'ru_RU.utf8' && return
    say "Generating the locale ru_RU.UTF-8"
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
}

# build <dir> [cmake options...]
build() {
    local dir="$1"; shift
    say "Configuring in $dir"
    local launcher=()
    # A compiler cache, where the machine has one, makes rebuilds quick.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
    say "Building in $dir (a few minutes the first time)"
    cmake --build "$dir" --parallel "$(nproc)"
}
