#!/usr/bin/env bash
# Training data on this machine: one task (task.sh) per seed, one after
# another, each limited in time, until the seeds run out, a deadline comes
# or a file DATADIR/STOP appears.
#
#   scripts/datagen/local.sh ENGINE DATADIR FIRST LAST SECONDS [datagen key value ...]
#
# Each seed from FIRST to LAST (decimal numbers) plays for SECONDS (datagen `seconds`), so a
# task ends cleanly and its games can be played again. UNTIL (seconds since
# the epoch) shortens the last task to end before it and starts none after.
# Seeds already done are skipped, so the same command resumes the work.
set -euo pipefail

usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: $0 ENGINE DATADIR FIRST LAST SECONDS [datagen key value ...]" >&2
    exit 2
}
# decimal_seed, quote_words, split_words, format_of
source "$(dirname "${BASH_SOURCE[0]}")/lines.sh"
(($# >= 5)) || usage
ENGINE="$1" DATADIR="$2" SECONDS_PER_TASK="$5"
FIRST="$(decimal_seed "$3")" || usage "FIRST must be a decimal seed of at most 18 digits, not '$3'"
LAST="$(decimal_seed "$4")" || usage "LAST must be a decimal seed of at most 18 digits, not '$4'"
[[ "$SECONDS_PER_TASK" =~ ^[0-9]+$ && ${#SECONDS_PER_TASK} -le 9 ]] ||
    usage "SECONDS must be a whole number, not '$SECONDS_PER_TASK'"
SECONDS_PER_TASK=$((10#$SECONDS_PER_TASK))
UNTIL="${UNTIL:-0}"
[[ "$UNTIL" =~ ^[0-9]+$ && ${#UNTIL} -le 12 ]] || usage "UNTIL must be seconds since the epoch, not '$UNTIL'"
shift 5
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
UNTIL=$((10#$UNTIL))
# A game under way when a task's time is up is played to its end.
MARGIN=30

# Ctrl-C reaches datagen too, which finishes its games and ends cleanly, so
# task.sh returns as if the seed were done: the loop must end there as well
# instead of starting the next seed.
stopped=0
trap 'stopped=1' INT TERM

for ((seed = FIRST; seed <= LAST; seed++)); do
    [[ -e "$DATADIR/STOP" ]] && { echo "stop file found"; exit 0; }
    [[ -e "$DATADIR/runs/$seed.tsv" ]] && continue
    seconds=$SECONDS_PER_TASK
    if ((UNTIL > 0)); then
        left=$((UNTIL - $(date +%s) - MARGIN))
        ((left < 60)) && { echo "deadline reached"; exit 0; }
        ((left < seconds)) && seconds=$left
    fi
    "$HERE/task.sh" "$ENGINE" "$DATADIR" "$seed" "$@" seconds "$seconds"
    if ((stopped)); then
        echo "interrupted after seed $seed"
        exit 130
    fi
done
