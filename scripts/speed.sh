#!/usr/bin/env bash
# Speed figures of the three builds, measured side by side in one sitting.
#
#   scripts/speed.sh [BUILD_DIR] [ROUNDS]
#
# Prints, as medians over ROUNDS alternating runs (default 3):
#   1. nodes per second of `veltrane-pext bench` (depth 13, one thread, 16 MB)
#      against the reference engine's own `bench` (Debian's stockfish), as a
#      ratio (goal: at least 2.0);
#   2. the POPCNT build's bench speed against the PEXT build's (goal: within 5%);
#   3. `go movetime 4000` from the start position with Hash 256 at 8 threads
#      against 1 thread, nodes per second (goal: at least 7.5 on 9+ cores);
#   4. the PEXT build's bench in network mode against the hand-written mode
#      (goal: at least 0.8). NETWORK names the network file; by default the
#      embedded one, else a seeded random one of NETWORK_HIDDEN (256) written
#      by veltrane-makenet and searched to depth 9 (about as many nodes as
#      the hand-written depth 13).
# Nothing here is a test: the figures depend on the machine and its load.
set -euo pipefail

BUILD=${1:-"$(dirname "$0")/../build"}
ROUNDS=${2:-3}
PEXT="$BUILD/veltrane-pext"
POPCNT="$BUILD/veltrane-popcnt"
REFERENCE=${REFERENCE:-$(command -v stockfish || echo /usr/games/stockfish)}

for exe in "$PEXT" "$POPCNT"; do
    [[ -x "$exe" ]] || { echo "missing $exe (build first)" >&2; exit 1; }
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print 0; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.3f", a / b }'; }

# nps of the OVERALL line of our bench
bench_nps() { "$1" bench 13 1 16 2>/dev/null | awk '/^OVERALL:/ { print $(NF - 1) }'; }

# nps of the OVERALL line of our bench with a network
bench_nps_network() { "$1" bench "$NETWORK_DEPTH" 1 16 "$NETWORK" 2>/dev/null | awk '/^OVERALL:/ { print $(NF - 1) }'; }
NETWORK=${NETWORK:-"<embedded>"} NETWORK_DEPTH=13
if ! "$PEXT" bench 1 1 16 "$NETWORK" >/dev/null 2>&1; then
    # A random network's search tree grows faster: depth 9 gives about as
    # many nodes as the hand-written depth 13.
    NETWORK="$(mktemp /tmp/speed-net-XXXXXX)" NETWORK_DEPTH=9
    trap 'rm -f "$NETWORK"' EXIT
    "$BUILD/veltrane-makenet" "$NETWORK" "${NETWORK_HIDDEN:-256}" 1
fi

# nps of the reference engine's bench (it reports on standard error)
reference_nps() { "$REFERENCE" bench 2>&1 >/dev/null | awk -F: '/Nodes\/second/ { gsub(/ /, "", $2); print $2 }'; }

# nps of the last info line of a 4-second search from the start position
movetime_nps() {
    { printf 'setoption name Hash value 256\nsetoption name Threads value %d\n' "$2"
      printf 'isready\nposition startpos\ngo movetime 4000\n'
      sleep 5.5
      printf 'quit\n'; } | "$1" | awk '/^info depth .* nps / { for (i = 1; i < NF; i++) if ($i == "nps") n = $(i + 1) } END { print n + 0 }'
}

pext_runs=() popcnt_runs=() ref_runs=() one_runs=() eight_runs=() net_runs=()
for ((r = 1; r <= ROUNDS; r++)); do
    echo "round $r of $ROUNDS ..." >&2
    pext_runs+=("$(bench_nps "$PEXT")")
    if [[ -x "$REFERENCE" ]]; then ref_runs+=("$(reference_nps)"); fi
    popcnt_runs+=("$(bench_nps "$POPCNT")")
    net_runs+=("$(bench_nps_network "$PEXT")")
    one_runs+=("$(movetime_nps "$PEXT" 1)")
    eight_runs+=("$(movetime_nps "$PEXT" 8)")
done

pext=$(printf '%s\n' "${pext_runs[@]}" | median)
popcnt=$(printf '%s\n' "${popcnt_runs[@]}" | median)
one=$(printf '%s\n' "${one_runs[@]}" | median)
eight=$(printf '%s\n' "${eight_runs[@]}" | median)

echo "cores: $(nproc)"
echo "pext bench nps (median):          $pext"
echo "popcnt bench nps (median):        $popcnt"
if ((${#ref_runs[@]})); then
    ref=$(printf '%s\n' "${ref_runs[@]}" | median)
    echo "reference bench nps (median):     $ref"
    echo "pext / reference:                 $(ratio "$pext" "$ref")   (goal >= 2.0)"
else
    echo "reference engine not found: set REFERENCE=/path/to/stockfish"
fi
echo "popcnt / pext:                    $(ratio "$popcnt" "$pext")   (goal >= 0.95)"
echo "movetime 4000 nps, 1 thread:      $one"
echo "movetime 4000 nps, 8 threads:     $eight"
echo "8 threads / 1 thread:             $(ratio "$eight" "$one")   (goal >= 7.5 on 9+ cores)"
net=$(printf '%s\n' "${net_runs[@]}" | median)
echo "pext network bench nps (median):  $net   (network $NETWORK, depth $NETWORK_DEPTH)"
echo "network / hand-written (pext):    $(ratio "$net" "$pext")   (goal >= 0.8)"
