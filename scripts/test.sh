#!/usr/bin/env bash
# Sets everything up and runs the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every fuzz target for a few seconds.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_locale
BUILD="$ROOT/build-asan"
build "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DTNZ_SANITIZE=ON -DTNZ_BUILD_BENCH=OFF
say "Running the test suite"
cd "$BUILD"
ctest --output-on-failure --parallel "$(nproc)" "$@"

# Every fuzz target for a few seconds, built with clang in its own directory.
"$ROOT/scripts/fuzz.sh" 10
