#!/usr/bin/env bash
# Profile-guided release build of the four x86-64 programs:
#   scripts/pgo-build.sh [BUILD_DIR]        (default: build)
# 1. builds instrumented programs in BUILD_DIR,
# 2. runs each one's bench, with the hand-written evaluation and with the
#    embedded network (the training workload), to record its profile,
# 3. rebuilds everything in BUILD_DIR with the profile.
# The search is the same as in a plain Release build: bench prints the same
# node counts. A program this processor cannot run (no BMI2 and AVX2 for the
# PEXT one, no AVX-512 for the AVX-512 one) refuses at start-up; it gets no
# profile and is built as in a plain Release build.
# Environment: JOBS (parallel jobs, default nproc).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
B="${1:-$ROOT/build}"
# The profile's place is written into the instrumented programs: absolute.
B="$(mkdir -p "$B" && cd "$B" && pwd)"
JOBS="${JOBS:-$(nproc)}"
PROFILE="$B/pgo-profile"
PROGRAMS=(veltrane veltrane-popcnt veltrane-pext veltrane-avx512)

rm -rf "$PROFILE"
cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PGO=generate -DVELTRANE_PGO_DIR="$PROFILE"
cmake --build "$B" -j "$JOBS" --target "${PROGRAMS[@]}"

# The profile files of a program's objects: the program's own directory
# and its core library's, in the path the compiler writes into the name.
profile_files() {
    local suffix="${1#veltrane}"
    find "$PROFILE" -name "*#veltrane${suffix}.dir#*" -o -name "*#veltrane_core${suffix}.dir#*"
}

for p in "${PROGRAMS[@]}"; do
    LOG="$B/$p.training.log"
    if ! "$B/$p" bench > "$LOG" 2>&1; then
        # A refusal still writes the profile of the check alone, which would
        # mark the whole program as never run.
        profile_files "$p" | xargs -r rm -f
        head -n 1 "$LOG"
        echo "$p: the training run failed on this processor; built without a profile"
        continue
    fi
    echo "$p: $(tail -n 1 "$LOG")"
    if "$B/$p" bench 13 1 16 '<embedded>' >> "$LOG" 2>&1; then
        echo "$p, network: $(tail -n 1 "$LOG")"
    else
        echo "$p: no network run ($(tail -n 1 "$LOG")); the profile has the hand-written evaluation only"
    fi
done

cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PGO=use -DVELTRANE_PGO_DIR="$PROFILE"
cmake --build "$B" -j "$JOBS"
