#!/usr/bin/env bash
# Builds and runs every test of the engine:
#   1. Release build: unit tests and protocol tests (CTest), then data
#      generation through a one-node Slurm cluster and GNU parallel, and a
#      match's batches through such a cluster.
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build of the same suite,
#      the protocol tests driving the sanitized engine.
#   3. ThreadSanitizer build of the engine: a multi-threaded benchmark and the
#      search-command protocol tests against it.
#   4. WebAssembly build (scripts/web-build.sh): the modules run by Node
#      against this machine's program, and the analysis page in headless
#      chromium.
#   5. Cross builds for Windows x86-64 and Linux aarch64, run under wine and
#      qemu: their unit tests, and each program against this machine's.
# Any failure stops the script with a non-zero status. First it installs the
# packages the tests need that are missing (scripts/install-packages.sh test).
#
# Tests whose name contains "Deep" repeat a quicker test at a larger size
# (deep perft counts); they run in the Release build only.
#
# Environment: JOBS (parallel jobs, default nproc); BUILD_PREFIX (default
# <repo>/build: the builds go to BUILD_PREFIX, BUILD_PREFIX-asan and
# BUILD_PREFIX-tsan, BUILD_PREFIX-web, BUILD_PREFIX-windows,
# BUILD_PREFIX-aarch64); SKIP_SANITIZERS=1 to run step 1 only; SKIP_WEB=1 to
# leave out step 4 and SKIP_CROSS=1 step 5; SKIP_INSTALL=1 to install nothing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
B="${BUILD_PREFIX:-$ROOT/build}"
CTEST_ARGS=(--output-on-failure --timeout 900 --no-tests=error)

step() { printf '\n=== %s\n' "$*"; }

# Every stage writes a JUnit report into RESULTS; the last line of the run
# sums them as "N passed, M failed, K skipped", also when a stage fails and
# stops the script. Skipped tests (a missing table set or package) and
# disabled ones count as skipped only.
RESULTS="$(mktemp -d)"
report_number=0
new_report() { report_number=$((report_number + 1)); REPORT="$(printf '%s/%03d.xml' "$RESULTS" "$report_number")"; }
summary() {
    local status=$? passed=0 failed=0 skipped=0 f text tests failures errors skips element
    # attr NAME ELEMENT: the number in NAME="..." of ELEMENT, 0 without it.
    attr() { local v; v="$(sed -n "s/.*\s$1=\"\([0-9]*\)\".*/\1/p" <<<"$2")"; echo "${v:-0}"; }
    for f in "$RESULTS"/*.xml; do
        [[ -e "$f" ]] || continue
        # Attributes may spread over several lines. The first element carries
        # the file's totals: <testsuites> in a gtest report, the only
        # <testsuite> in a CTest one. Skipped counts are on the <testsuite>
        # elements only (one per test suite in a gtest report).
        text="$(tr '\n\t\r' '   ' < "$f")"
        element="$(grep -o '<testsuites\?\s[^>]*>' <<<"$text" | head -n 1 || true)"
        tests="$(attr tests "$element")"; failures="$(attr failures "$element")"; errors="$(attr errors "$element")"
        skips=0
        while read -r element; do
            [[ -n "$element" ]] || continue
            skips=$((skips + $(attr skipped "$element") + $(attr disabled "$element")))
        done < <(grep -o '<testsuite\s[^>]*>' <<<"$text" || true)
        passed=$((passed + tests - failures - errors - skips))
        failed=$((failed + failures + errors))
        skipped=$((skipped + skips))
    done
    # A stage that stopped before writing its report still counts as a failure.
    if ((status != 0 && failed == 0)); then failed=1; fi
    if [[ -n "${WINE_SERVER:-}" ]]; then /usr/lib/wine/wineserver -k 2> /dev/null || true; fi
    rm -rf "$RESULTS"
    printf '\n%d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
    exit "$status"
}
trap summary EXIT

# Tests whose wall-clock limits suffer from a loaded machine run alone,
# after the rest.
run_ctest() {
    local dir="$1"
    shift
    new_report
    ctest --test-dir "$dir" "${CTEST_ARGS[@]}" --output-junit "$REPORT" "$@" -j "$JOBS" -LE timing
    new_report
    ctest --test-dir "$dir" "${CTEST_ARGS[@]}" --output-junit "$REPORT" "$@" -L timing
}

if [[ "${SKIP_INSTALL:-0}" != 1 ]]; then
    step "Packages the tests need"
    "$ROOT/scripts/install-packages.sh" test
fi

step "Release build"
cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release
cmake --build "$B" -j "$JOBS"

step "Release tests"
run_ctest "$B"

step "Data generation through Slurm and GNU parallel"
new_report
"$ROOT/tests/datagen/many_machines_test.sh" "$B/veltrane-popcnt" "$REPORT"

step "Matches through Slurm"
new_report
"$ROOT/tests/match/slurm_test.sh" "$B/veltrane-popcnt" "$REPORT"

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
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4"
new_report
tsan_bench_report="$REPORT"
if "$B-tsan/veltrane-popcnt" bench 7 4 16 > "$B-tsan/bench.log"; then
    printf '<testsuite name="tsan-bench" tests="1" failures="0"></testsuite>\n' > "$tsan_bench_report"
else
    printf '<testsuite name="tsan-bench" tests="1" failures="1"></testsuite>\n' > "$tsan_bench_report"
    exit 1
fi
tail -n 1 "$B-tsan/bench.log"

step "ThreadSanitizer: search commands through the protocol"
new_report
VELTRANE_TEST_ENGINE="$B-tsan/veltrane-popcnt" VELTRANE_TEST_TIME_SCALE=10 \
    "$B/tests/veltrane_protocol_tests" \
    --gtest_filter='SearchCommands.*:SyzygyFiles.ManyThreads*:-SearchCommands.ThousandsOfSearchesLeakNoThreads' \
    --gtest_output="xml:$REPORT"

# The WebAssembly modules, run by Node beside this machine's generic program
# (the same name and the same answers): the threaded ones through the whole
# comparison, the one-thread ones through the benchmarks (a search there
# runs to its limits before a stop could be read).
if [[ "${SKIP_WEB:-0}" != 1 ]]; then
    step "WebAssembly build"
    JOBS="$JOBS" BUILD_DIR="$B-web" "$ROOT/scripts/web-build.sh" "$B-web/site"

    step "WebAssembly modules under Node"
    NODE="$(command -v node)"
    WEB_NETWORK="$B-web/cross-test.nnue"
    "$B/veltrane-makenet" "$WEB_NETWORK" 64 1 > /dev/null
    for module in veltrane veltrane-plain veltrane-single veltrane-single-plain; do
        filter='*'; [[ "$module" == veltrane-single* ]] && filter='*Bench*'
        new_report
        VELTRANE_CROSS_COMMAND="$NODE $B-web/site/$module.js" VELTRANE_CROSS_REFERENCE="$B/veltrane" \
        VELTRANE_CROSS_WINDOWS=0 VELTRANE_CROSS_NETWORK="$WEB_NETWORK" \
            "$B/tests/veltrane_cross_tests" --gtest_filter="$filter" --gtest_output="xml:$REPORT"
    done

    # The page in headless chromium (tests/web/page.test.mjs); screenshots of
    # the analysis go to BUILD_PREFIX-web/screenshots. Node's JUnit report
    # keeps its totals in comments: they are written out as attributes.
    step "The analysis page in a browser"
    new_report
    node_report="$B-web/page-junit.xml"
    rm -f "$node_report"
    page_status=0
    VELTRANE_WEB_SITE="$B-web/site" VELTRANE_WEB_SHOTS="$B-web/screenshots" \
        node --test --test-reporter=spec --test-reporter-destination=stdout \
            --test-reporter=junit --test-reporter-destination="$node_report" \
            "$ROOT/tests/web/page.test.mjs" || page_status=$?
    total() { sed -n "s/.*<!-- $1 \([0-9]*\) -->.*/\1/p" "$node_report" | tail -n 1; }
    if [[ -s "$node_report" ]]; then
        printf '<testsuite name="web-page" tests="%s" failures="%s" skipped="%s">\n' \
            "$(total tests)" "$(( $(total fail) + $(total cancelled) ))" "$(total skipped)" > "$REPORT"
        grep -v '^<?xml' "$node_report" >> "$REPORT"
        printf '</testsuite>\n' >> "$REPORT"
    fi
    ((page_status == 0)) || exit "$page_status"
fi

if [[ "${SKIP_CROSS:-0}" == 1 ]]; then
    step "All tests passed (cross builds skipped)"
    exit 0
fi

# The programs of other platforms, cross-built and run under emulation: the
# unit tests built for the target, and each program against this machine's
# program of the same instruction set (benchmark, protocol session, tables).
step "Cross builds: Windows x86-64 and Linux aarch64"
CROSS_TESTS=1 JOBS="$JOBS" BUILD_DIR="$B-windows" "$ROOT/scripts/cross-build.sh" windows "$B-windows/programs"
CROSS_TESTS=1 JOBS="$JOBS" BUILD_DIR="$B-aarch64" "$ROOT/scripts/cross-build.sh" aarch64 "$B-aarch64/programs"

WINE=/usr/lib/wine/wine64
QEMU="$(command -v qemu-aarch64)"
export WINEPREFIX="$B-windows/wine" WINEDEBUG=-all
# A new prefix is set up, and its server restarted, by the first program
# run in it: done here once and waited for, so that no test sees it.
"$WINE" wineboot --init > /dev/null 2>&1
/usr/lib/wine/wineserver -w
# A server left to itself exits a few seconds after its last program ends;
# a program starting at that moment loses its connection ("wine client
# error: recvmsg: Connection reset by peer") and prints nothing. One server
# stays up for the whole run and is stopped at its end.
/usr/lib/wine/wineserver -p
WINE_SERVER=1
# gtest writes its report into the current directory: a relative name is the
# same on both sides of the emulator. Temporary files of the tests go to a
# folder of this run (wine has one per prefix already).
emulated_gtest() {
    new_report
    mkdir -p "$RESULTS/tmp"
    (cd "$RESULTS" && TEST_TMPDIR="$RESULTS/tmp/" "$@" --gtest_output="xml:$(basename "$REPORT")")
}
# A seeded random network: network mode is compared too.
NETWORK="$B-windows/cross-test.nnue"
"$B/veltrane-makenet" "$NETWORK" 64 1 > /dev/null
cross_compare() {
    new_report
    VELTRANE_CROSS_COMMAND="$1" VELTRANE_CROSS_REFERENCE="$2" VELTRANE_CROSS_WINDOWS="$3" \
    VELTRANE_CROSS_NETWORK="$NETWORK" \
        "$B/tests/veltrane_cross_tests" --gtest_output="xml:$REPORT"
}

step "Windows programs under wine"
emulated_gtest "$WINE" "$B-windows/tests/veltrane_tests.exe" --gtest_filter='-*Deep*'
for suffix in "" -popcnt -pext; do
    emulated_gtest "$WINE" "$B-windows/tests/veltrane_bits_tests$suffix.exe"
    cross_compare "$WINE $B-windows/programs/veltrane$suffix.exe" "$B/veltrane$suffix" 1
done
# The AVX-512 program runs (under wine, on this processor) only where the
# processor has AVX-512.
if grep -q ' avx512bw' /proc/cpuinfo && grep -q ' avx512f' /proc/cpuinfo; then
    cross_compare "$WINE $B-windows/programs/veltrane-avx512.exe" "$B/veltrane-avx512" 1
fi
new_report
ctest --test-dir "$B-windows" "${CTEST_ARGS[@]}" --output-junit "$REPORT" -R "generic_build|_uses_sse2_only|has_avx2_network|has_avx512_network"

step "aarch64 program under qemu"
emulated_gtest "$QEMU" -L /usr/aarch64-linux-gnu "$B-aarch64/tests/veltrane_tests" --gtest_filter='-*Deep*'
emulated_gtest "$QEMU" -L /usr/aarch64-linux-gnu "$B-aarch64/tests/veltrane_bits_tests"
cross_compare "$QEMU -L /usr/aarch64-linux-gnu $B-aarch64/programs/veltrane" "$B/veltrane" 0
new_report
ctest --test-dir "$B-aarch64" "${CTEST_ARGS[@]}" --output-junit "$REPORT" -R "generic_build|has_neon_network"

step "All tests passed"
