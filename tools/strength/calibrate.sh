#!/usr/bin/env bash
# Calibrates UCI_LimitStrength/UCI_Elo: at each Elo setting X, Veltrane at
# UCI_Elo X plays Debian's Stockfish 15.1 at UCI_Elo X (both limited) with the
# project's match runner, then tools/strength/plot.py turns the results into
# the table and plot of docs/strength.md.
#
#   tools/strength/calibrate.sh ENGINE OUTDIR [GAMES [CONCURRENCY [TC [ELOS...]]]]
#
# Defaults: 200 games, 4 at once, 10+0.1, settings 1500 2000 2500. Results go
# to OUTDIR/elo-X.json (and .pgn, .log); a setting whose json exists is skipped,
# so an interrupted run resumes where it stopped.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ENGINE="$(realpath "$1")"
OUT="$2"
GAMES="${3:-200}"
CONC="${4:-4}"
TC="${5:-10+0.1}"
shift $(( $# < 5 ? $# : 5 ))
ELOS=("$@")
((${#ELOS[@]})) || ELOS=(1500 2000 2500)
OPENINGS="${OPENINGS:-$ROOT/tools/match/openings.epd}"
STOCKFISH="${STOCKFISH:-/usr/games/stockfish}"

mkdir -p "$OUT"
[[ -d "$ROOT/tools/match/node_modules" ]] || (cd "$ROOT/tools/match" && npm ci --no-audit --no-fund)
for elo in "${ELOS[@]}"; do
    [[ -s "$OUT/elo-$elo.json" ]] && continue
    echo "$(date -u +%H:%M:%S) UCI_Elo $elo: $GAMES games at $TC"
    node "$ROOT/tools/match/match.js" \
        --engine name=veltrane-$elo cmd="$ENGINE" option.Hash=16 option.UCI_LimitStrength=true option.UCI_Elo=$elo \
        --engine name=stockfish-$elo cmd="$STOCKFISH" option.Hash=16 option.UCI_LimitStrength=true option.UCI_Elo=$elo \
        --games "$GAMES" --concurrency "$CONC" --tc "$TC" --openings "$OPENINGS" --shuffle "$elo" \
        --pgn "$OUT/elo-$elo.pgn" --json "$OUT/elo-$elo.json.part" > "$OUT/elo-$elo.log" 2>&1
    mv "$OUT/elo-$elo.json.part" "$OUT/elo-$elo.json"
    tail -n 5 "$OUT/elo-$elo.log"
done
echo "$(date -u +%H:%M:%S) done"
