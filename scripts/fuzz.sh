#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for a few
# seconds from its seed corpus, so that a regression shows. Any finding fails.
#   scripts/fuzz.sh [SECONDS]   (default 10 a target)
# For a long run of one target:
#   build-fuzz/bin/fuzz_reply -runs=10000000 WORKDIR tests/fuzz/corpus/reply
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${1:-10}"
TARGETS=(convert reply download screen settings simarchive)
BUILD="$ROOT/build-fuzz"

install_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
say "Configuring the fuzz targets in $BUILD"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTNZ_FUZZ=ON -DTNZ_BUILD_BENCH=OFF >/dev/null
say "Building the fuzz targets"
cmake --build "$BUILD" --parallel "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
for t in "${TARGETS[@]}"; do
    say "Fuzzing $t for ${SECONDS_EACH}s"
    # The seeds are copied: the run adds to its corpus, the repository stays.
    mkdir -p "$WORK/$t"
    cp "$ROOT/tests/fuzz/corpus/$t/"* "$WORK/$t/"
    (cd "$WORK" && "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 \
        -artifact_prefix="$BUILD/" \
        -rss_limit_mb=2048 -print_final_stats=1 "$WORK/$t" 2>"$WORK/$t.log") || {
        tail -n 60 "$WORK/$t.log" >&2
        echo "fuzz_$t found a fault; the input is saved in $BUILD (see the log above)" >&2
        exit 1
    }
    grep -E '^#[0-9]+ *DONE|number_of_executed_units' "$WORK/$t.log" || true
done
