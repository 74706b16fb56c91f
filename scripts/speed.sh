#!/usr/bin/env bash
# Search speed of the programs against Debian's Stockfish 15.1, measured
# side by side in one sitting.
#
#   scripts/speed.sh [BUILD_DIR] [ROUNDS]
#
# The figure is the speed inside the search: the nps of the last info line
# of a 4-second one-thread search (Hash 16), from each of a few positions.
# Every program runs pinned to the same processor (CORE, default the last
# one), the programs in turn, ROUNDS times (default 3). Printed per position
# and program: the median nps; then each program's ratio to the reference,
# the geometric mean over the positions of the ratios of medians (goal for
# the hand-written evaluation: veltrane-pext at least 2.5 times the
# reference). THREADS=1 adds 8 threads against 1 on the first position.
# Last, the PEXT program's bench in network mode against the hand-written
# mode (goal: at least 0.8), medians of ROUNDS runs each. NETWORK names the
# network file; by default the embedded one, else a seeded random one of
# NETWORK_HIDDEN (256) written by veltrane-makenet and searched to depth 9
# (about as many nodes as the hand-written depth 13).
# Nothing here is a test: the figures depend on the machine and its load.
set -euo pipefail

BUILD=${1:-"$(dirname "$0")/../build"}
ROUNDS=${2:-3}
CORE=${CORE:-$(($(nproc) - 1))}
MOVETIME=${MOVETIME:-4000}
REFERENCE=${REFERENCE:-$(command -v stockfish || echo /usr/games/stockfish)}
PROGRAMS=("$BUILD/veltrane-pext" "$BUILD/veltrane-popcnt" "$BUILD/veltrane")

for exe in "${PROGRAMS[@]}"; do
    [[ -x "$exe" ]] || { echo "missing $exe (build first)" >&2; exit 1; }
done
[[ -x "$REFERENCE" ]] || { echo "missing $REFERENCE (apt-get install --no-install-recommends stockfish, or set REFERENCE)" >&2; exit 1; }

# An opening, two middlegames and an endgame.
POSITIONS=(
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 9"
    "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14"
    "8/5pk1/6p1/3P3p/1p3P2/1P4P1/5K1P/8 w - - 0 40"
)

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print 0; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# nps of the last info line that has one, for a search of MOVETIME ms on
# THREADS threads; the program is pinned to CORE unless threads > 1.
search_nps() {
    local exe="$1" fen="$2" threads="${3:-1}" pin=(taskset -c "$CORE")
    ((threads == 1)) || pin=()
    { printf 'setoption name Threads value %d\nsetoption name Hash value 16\n' "$threads"
      printf 'isready\nposition fen %s\ngo movetime %d\n' "$fen" "$MOVETIME"
      sleep "$(awk -v t="$MOVETIME" 'BEGIN { print t / 1000 + 1.5 }')"
      printf 'quit\n'; } | "${pin[@]}" "$exe" 2>/dev/null \
        | awk '/^info .* nps / { for (i = 1; i < NF; i++) if ($i == "nps") n = $(i + 1) } END { print n + 0 }' \
        || true  # a program that ended before "quit" was written still has its figure
}

ALL=("$REFERENCE" "${PROGRAMS[@]}")
declare -A runs
for ((r = 1; r <= ROUNDS; r++)); do
    for p in "${!POSITIONS[@]}"; do
        echo "round $r of $ROUNDS, position $((p + 1)) of ${#POSITIONS[@]} ..." >&2
        for exe in "${ALL[@]}"; do
            runs["$exe|$p"]+="$(search_nps "$exe" "${POSITIONS[$p]}") "
        done
    done
done

echo "processor $CORE of $(nproc), ${MOVETIME} ms per search, $ROUNDS rounds; median nps per position:"
printf '%-22s' ""
for p in "${!POSITIONS[@]}"; do printf '%12s' "pos $((p + 1))"; done
echo
declare -A med
for exe in "${ALL[@]}"; do
    printf '%-22s' "$(basename "$exe")"
    for p in "${!POSITIONS[@]}"; do
        med["$exe|$p"]=$(tr ' ' '\n' <<<"${runs["$exe|$p"]}" | grep . | median)
        printf '%12s' "${med["$exe|$p"]}"
    done
    echo
done
for exe in "${PROGRAMS[@]}"; do
    ratios=""
    for p in "${!POSITIONS[@]}"; do ratios+="${med["$exe|$p"]} ${med["$REFERENCE|$p"]} "; done
    awk -v name="$(basename "$exe")" -v list="$ratios" 'BEGIN {
        n = split(list, v, " "); s = 0; k = 0; lo = 1e9; hi = 0
        for (i = 1; i < n; i += 2) { q = v[i] / v[i + 1]; s += log(q); k++; if (q < lo) lo = q; if (q > hi) hi = q }
        printf "%-22s %.2fx the reference (positions %.2f to %.2f)\n", name, exp(s / k), lo, hi }'
done

if [[ "${THREADS:-0}" == 1 ]]; then
    one=$(search_nps "${PROGRAMS[0]}" "${POSITIONS[0]}" 1)
    eight=$(search_nps "${PROGRAMS[0]}" "${POSITIONS[0]}" 8)
    awk -v a="$eight" -v b="$one" 'BEGIN { printf "8 threads / 1 thread: %.2f (%d / %d nps)\n", a / b, a, b }'
fi

# Network mode against the hand-written one, bench against bench.
PEXT="${PROGRAMS[0]}"
bench_nps() { "$PEXT" bench "$1" 1 16 ${2:+"$2"} 2>/dev/null | awk '/^OVERALL:/ { print $(NF - 1) }'; }
NETWORK=${NETWORK:-"<embedded>"} NETWORK_DEPTH=13
if ! "$PEXT" bench 1 1 16 "$NETWORK" >/dev/null 2>&1; then
    # A random network's search tree grows faster: depth 9 gives about as
    # many nodes as the hand-written depth 13.
    NETWORK="$(mktemp /tmp/speed-net-XXXXXX)" NETWORK_DEPTH=9
    trap 'rm -f "$NETWORK"' EXIT
    "$BUILD/veltrane-makenet" "$NETWORK" "${NETWORK_HIDDEN:-256}" 1
fi
hand_runs=() net_runs=()
for ((r = 1; r <= ROUNDS; r++)); do
    hand_runs+=("$(bench_nps 13)")
    net_runs+=("$(bench_nps "$NETWORK_DEPTH" "$NETWORK")")
done
hand=$(printf '%s\n' "${hand_runs[@]}" | median)
net=$(printf '%s\n' "${net_runs[@]}" | median)
echo "pext bench nps, hand-written:     $hand"
echo "pext bench nps, network:          $net   (network $NETWORK, depth $NETWORK_DEPTH)"
awk -v a="$net" -v b="$hand" 'BEGIN { printf "network / hand-written (pext):    %.3f   (goal >= 0.8)\n", a / b }'
