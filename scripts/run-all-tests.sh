#!/usr/bin/env bash
# Builds and runs every test of the engine:
#   1. Release build: unit tests and protocol tests (CTest).
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build of the same suite,
#      the protocol tests driving the sanitized engine.
#   3. ThreadSanitizer build of the engine: a multi-threaded benchmark and the
#      search-command protocol tests against it.
# Any failure stops the script with a non-zero status.
#
# Tests whose name contains "Deep" repeat a quicker test at a larger size
# (deep perft counts); they run in the Release build only.
#
# Environment: JOBS (parallel jobs, default nproc); BUILD_PREFIX (default
# <repo>/build: the builds go to BUILD_PREFIX, BUILD_PREFIX-asan and
# BUILD_PREFIX-tsan); SKIP_SANITIZERS=1 to run step 1 only.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
B="${BUILD_PREFIX:-$ROOT/build}"
CTEST_ARGS=(--output-on-failure --timeout 900 --no-tests=error)

step() { printf '\n=== %s\n' "$*"; }

# Tests whose wall-clock limits suffer from a loaded machine run alone,
# after the rest.
run_ctest() {
    local dir="$1"
    shift
    ctest --test-dir "$dir" "${CTEST_ARGS[@]}" "$@" -j "$JOBS" -LE timing
    ctest --test-dir "$dir" "${CTEST_ARGS[@]}" "$@" -L timing
}

step "Release build"
cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release
cmake --build "$B" -j "$JOBS"

step "Release tests"
run_ctest "$B"

if [[ "${SKIP_SANITIZERS:-0}" == 1 ]]; then
    exit 0
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S "$ROOT" -B "$B-asan" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_SANITIZE=address,undefined -DVELTRANE_TOOLS=OFF
cmake --build "$B-asan" -j "$JOBS"

step "AddressSanitizer + UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest "$B-asan" -E Deep

step "ThreadSanitizer build"
cmake -S "$ROOT" -B "$B-tsan" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_SANITIZE=thread -DVELTRANE_TESTS=OFF -DVELTRANE_TOOLS=OFF
cmake --build "$B-tsan" -j "$JOBS" --target veltrane-popcnt

step "ThreadSanitizer: four-thread benchmark"
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1"
"$B-tsan/veltrane-popcnt" bench 7 4 16 > "$B-tsan/bench.log"
tail -n 1 "$B-tsan/bench.log"

step "ThreadSanitizer: search commands through the protocol"
VELTRANE_TEST_ENGINE="$B-tsan/veltrane-popcnt" VELTRANE_TEST_TIME_SCALE=10 \
    "$B/tests/veltrane_protocol_tests" \
    --gtest_filter='SearchCommands.*:-SearchCommands.ThousandsOfSearchesLeakNoThreads'

step "All tests passed"
