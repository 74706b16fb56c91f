#!/usr/bin/env bash
# Profile-guided release build of the four x86-64 programs:
#   scripts/pgo-build.sh [BUILD_DIR]        (default: build)
# 1. builds instrumented programs in BUILD_DIR,
# 2. runs each one's bench (the training workload) to record its profile,
# 3. rebuilds everything in BUILD_DIR with the profile.
# The search is the same as in a plain Release build: bench prints the same
# node counts. A program this processor cannot run (no BMI2 for the PEXT
# one, no AVX-512 for the AVX-512 one) gets no profile and is built as in a
# plain Release build.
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

for p in "${PROGRAMS[@]}"; do
    if "$B/$p" bench > "$B/$p.training.log" 2>&1; then
        echo "$p: $(tail -n 1 "$B/$p.training.log")"
    else
        echo "$p: the training run failed on this processor; built without a profile"
    fi
done

cmake -S "$ROOT" -B "$B" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PGO=use -DVELTRANE_PGO_DIR="$PROFILE"
cmake --build "$B" -j "$JOBS"
