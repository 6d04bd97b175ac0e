#!/usr/bin/env bash
# Builds the Debian package (build-pkg/packages/tnzosci24_<version>_<arch>.deb);
# install it with: sudo apt install ./build-pkg/packages/tnzosci24_*.deb
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${PACKAGES[@]}" dpkg-dev
BUILD="$ROOT/build-pkg"
build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTNZ_BUILD_TESTS=OFF -DTNZ_BUILD_BENCH=OFF
say "Making the Debian package"
cpack --config "$BUILD/CPackConfig.cmake" -B "$BUILD/packages"
ls "$BUILD"/packages/*.deb
