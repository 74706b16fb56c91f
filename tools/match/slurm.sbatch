#!/usr/bin/env bash
# One batch of a match's game pairs as a Slurm array task; tools/match/slurm.js
# submits these and merges their results:
#
#   sbatch --array=I-J [--cpus-per-task=N] tools/match/slurm.sbatch \
#       MATCH_JS DIR BATCH_PAIRS TOTAL_PAIRS -- MATCH_ARGS...
#
# Task i plays pairs i*BATCH_PAIRS+1 .. (i+1)*BATCH_PAIRS (at most
# TOTAL_PAIRS) with match.js --pairs, as many games at once as the task has
# processors (SLURM_CPUS_PER_TASK, 1 when not given), writing DIR/batch-i.pgn
# and, once all its pairs are played, DIR/batch-i.json. DIR, MATCH_JS, the
# engines and the openings must be at the same paths on every node. A task
# run again (requeued, or its batch submitted again) keeps the games its PGN
# already holds (--resume).
#
#SBATCH --job-name=veltrane-match
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: sbatch --array=I-J [--cpus-per-task=N] $0 MATCH_JS DIR BATCH_PAIRS TOTAL_PAIRS -- MATCH_ARGS..." >&2
    exit 2
}
(($# >= 5)) && [[ "$5" == -- ]] || usage
MATCH="$1" DIR="$2" SIZE="$3" TOTAL="$4"
shift 5
for n in "$SIZE" "$TOTAL"; do
    [[ "$n" =~ ^[1-9][0-9]{0,8}$ ]] || usage "BATCH_PAIRS and TOTAL_PAIRS must be whole numbers from 1, not '$n'"
done
[[ "${SLURM_ARRAY_TASK_ID:-}" =~ ^[0-9]{1,9}$ ]] || usage "not an array task: submit with sbatch --array"
batch=$((10#$SLURM_ARRAY_TASK_ID))
first=$((batch * SIZE + 1)) last=$(((batch + 1) * SIZE))
((last > TOTAL)) && last=$TOTAL
((first <= TOTAL)) || usage "batch $batch starts at pair $first, beyond the match's $TOTAL pairs"
[[ -d "$DIR" ]] || usage "$DIR is not a folder"

echo "array task $SLURM_ARRAY_TASK_ID on $(hostname): pairs $first-$last, ${SLURM_CPUS_PER_TASK:-1} at once"
exec "${NODE:-node}" "$MATCH" "$@" --pairs "$first-$last" --concurrency "${SLURM_CPUS_PER_TASK:-1}" \
    --pgn "$DIR/batch-$batch.pgn" --json "$DIR/batch-$batch.json" --resume
