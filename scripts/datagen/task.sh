#!/usr/bin/env bash
# One unit of training data: one seed, one file, one line of provenance.
#
#   scripts/datagen/task.sh ENGINE DATADIR SEED [datagen key value ...]
#
# Plays `ENGINE datagen DATADIR/data-SEED.bin seed SEED ...` and, when it
# ends cleanly, writes DATADIR/runs/SEED.tsv: seed, games, positions, bytes,
# seconds, the engine's and the network's SHA-256, the host, the argument
# list (each word quoted as the shell would need it) and the data file's
# SHA-256. Those games can be played again, record for record, with `games G`
# and the same seed, engine and arguments (see datagen's README); replay.sh
# does it from the line. SEED is a decimal number (010 is seed 10). The
# file's size is checked against the log's count, and a file of games
# (`format games`) is read through once with `ENGINE expand`: every game
# whole and legal, the same games and positions as the log.
#
# A seed whose line exists is done and is skipped. A data file without its
# line is the remains of a run that was killed (its games are whole, but not
# all of the first G): it is moved aside as data-SEED.bin.killed-TIME, kept
# for whoever wants it, and the seed is played again from its start. Every
# task writes only files of its own seed, so tasks may run at once on many
# machines sharing DATADIR.
set -euo pipefail

usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: $0 ENGINE DATADIR SEED [datagen key value ...]" >&2
    exit 2
}
# decimal_seed, quote_words, split_words, format_of
source "$(dirname "${BASH_SOURCE[0]}")/lines.sh"
(($# >= 3)) || usage
ENGINE="$1" DATADIR="$2"
SEED="$(decimal_seed "$3")" || usage "seed must be a decimal number of at most 18 digits, not '$3'"
shift 3
[[ -x "$ENGINE" ]] || { echo "no engine at $ENGINE" >&2; exit 2; }
# The provenance line is one line of tab-separated fields.
for arg in "$@"; do
    [[ "$arg" != *[[:cntrl:]]* ]] || usage "an argument holds a tab, a line break or another control character"
done

mkdir -p "$DATADIR/runs" "$DATADIR/logs"
data="$DATADIR/data-$SEED.bin"
line="$DATADIR/runs/$SEED.tsv"
log="$DATADIR/logs/$SEED.log"

if [[ -e "$line" ]]; then
    echo "seed $SEED: done ($(cut -f2,3 "$line" | tr '\t' ' '))"
    exit 0
fi
for f in "$data.part" "$data"; do
    if [[ -e "$f" ]]; then
        mv "$f" "$data.killed-$(date +%Y%m%d%H%M%S)"
    fi
done

# The network's hash when it is a file (the embedded one is the engine's),
# and the format (the last of each key counts, as in datagen).
network_hash="-"
format=records
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i += 2)); do
    if [[ "${args[i]}" == network ]]; then
        network_hash="-"
        [[ -f "${args[i + 1]}" ]] && network_hash="$(sha256sum "${args[i + 1]}" | cut -c1-64)"
    fi
    [[ "${args[i]}" == format ]] && format="${args[i + 1]}"
done
engine_hash="$(sha256sum "$ENGINE" | cut -c1-64)"

start=$(date +%s)
status=0
"$ENGINE" datagen "$data.part" seed "$SEED" "$@" > "$log" 2>&1 || status=$?
if ((status != 0)); then
    echo "seed $SEED: datagen failed with status $status; see $log" >&2
    tail -n 3 "$log" >&2
    exit 1
fi
done_line="$(grep 'datagen: done:' "$log" | tail -n 1)"
games="$(sed -n 's/.* games \([0-9]*\) .*/\1/p' <<<"$done_line")"
positions="$(sed -n 's/.* positions \([0-9]*\) .*/\1/p' <<<"$done_line")"
bytes="$(stat -c %s "$data.part")"
[[ -n "$games" && -n "$positions" ]] || { echo "seed $SEED: no count of games in $log" >&2; exit 1; }
if [[ "$format" == games ]]; then
    # Every game read back: whole, legal, and the log's games and positions.
    check="$("$ENGINE" expand "$data.part" - 2>&1)" || {
        echo "seed $SEED: the games do not read back whole:" >&2
        tail -n 3 <<<"$check" >&2
        exit 1
    }
    want="expand: done: games $games plies [0-9]* positions $positions refused 0 bytes $bytes"
    grep -qx "$want" <<<"$check" ||
        { echo "seed $SEED: the log's count ($games games, $positions positions) is not the file's: $check" >&2; exit 1; }
elif ((positions * 32 != bytes)); then
    echo "seed $SEED: the log's count ($positions positions) does not match the file ($bytes bytes)" >&2
    exit 1
fi
data_hash="$(sha256sum "$data.part" | cut -c1-64)"
mv "$data.part" "$data"
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$SEED" "$games" "$positions" "$bytes" "$(($(date +%s) - start))" \
    "$engine_hash" "$network_hash" "$(hostname)" "$(quote_words "$@")" "$data_hash" > "$line.part"
mv "$line.part" "$line"
echo "seed $SEED: $games games, $positions positions"
