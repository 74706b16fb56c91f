#!/usr/bin/env bash
# Plays a finished seed again from its provenance line and checks the result.
#
#   scripts/datagen/replay.sh ENGINE DATADIR SEED [OUT]
#
# Reads DATADIR/runs/SEED.tsv (written by task.sh), requires ENGINE, and the
# network file if the line names one, to have the SHA-256 the line records,
# and plays `ENGINE datagen OUT seed SEED ARGUMENTS seconds 0 positions 0
# games GAMES`:
# the same first GAMES games, whatever time or positions limit the first run
# had. OUT (default: a temporary file, removed afterwards) must not exist.
# When DATADIR/data-SEED.bin is there, the two must hold the same records
# (their order depends on the threads) or, for a file of games, the same
# bytes, and the status is 1 when they do not; without it the replay must
# have the size and (for games, or when both ran on one thread) the SHA-256
# that the line records. SEED is a decimal number; the line's arguments are
# read as a shell reads them (older lines: plain words).
# THREADS (default 1) sets the threads of the replay. LEDGER names a file of
# such lines (a merged file's OUT.tsv, or the copy of a data folder's lines
# kept with the sources) to read the seed's line from instead, for a
# folder that lost its runs/ or never had them. LINE_ENGINE names the
# program the line records when ENGINE is another program of the same
# build (a machine without the first one's instructions, as the AVX-512
# program on a processor without AVX-512): LINE_ENGINE is then checked
# against the line's hash, and ENGINE plays. The programs of one build play
# the same games node for node.
set -euo pipefail

usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: $0 ENGINE DATADIR SEED [OUT]" >&2
    exit 2
}
# decimal_seed, quote_words, split_words, format_of
source "$(dirname "${BASH_SOURCE[0]}")/lines.sh"
(($# >= 3 && $# <= 4)) || usage
ENGINE="$1" DATADIR="$2" OUT="${4:-}"
SEED="$(decimal_seed "$3")" || usage "seed must be a decimal number of at most 18 digits, not '$3'"
if [[ -n "${LEDGER:-}" ]]; then
    [[ -f "$LEDGER" ]] || { echo "no ledger $LEDGER" >&2; exit 1; }
    text="$(awk -F'\t' -v s="$SEED" '$1 ~ /^[0-9]+$/ && $1 + 0 == s + 0' "$LEDGER")"
    [[ -n "$text" ]] || { echo "seed $SEED: no line in $LEDGER" >&2; exit 1; }
    [[ "$text" != *$'\n'* ]] || { echo "seed $SEED: more than one line in $LEDGER" >&2; exit 1; }
else
    line="$DATADIR/runs/$SEED.tsv"
    [[ -f "$line" ]] || { echo "seed $SEED: no provenance line $line" >&2; exit 1; }
    text="$(cat "$line")"
fi
# Split at every tab: an empty field (no arguments) stays a field.
mapfile -t -d $'\t' fields < <(printf '%s' "$text")
l_seed="${fields[0]:-}" games="${fields[1]:-}" positions="${fields[2]:-}" bytes="${fields[3]:-}"
engine_hash="${fields[5]:-}" network_hash="${fields[6]:-}" host="${fields[7]:-}" arguments="${fields[8]:-}"
data_hash="${fields[9]:-}"
[[ "$(decimal_seed "$l_seed")" == "$SEED" ]] || { echo "seed $SEED: its line names seed '$l_seed'" >&2; exit 1; }
[[ "$games" =~ ^[0-9]+$ && "$bytes" =~ ^[0-9]+$ ]] || { echo "seed $SEED: malformed line" >&2; exit 1; }

recorded="${LINE_ENGINE:-$ENGINE}"
[[ -f "$recorded" ]] || { echo "seed $SEED: no program $recorded" >&2; exit 1; }
hash="$(sha256sum "$recorded" | cut -c1-64)"
[[ "$hash" == "$engine_hash" ]] ||
    { echo "seed $SEED: $recorded is not the engine of this run (sha256 $hash, the line has $engine_hash)" >&2; exit 1; }
[[ "$recorded" == "$ENGINE" ]] || echo "seed $SEED: played by $ENGINE, of the same build as $recorded"
# The words as task.sh quoted them.
split_words "$arguments" ||
    { echo "seed $SEED: the line's arguments do not read as words: $arguments" >&2; exit 1; }
args=("${words[@]}")
format=records net=""
for ((i = 0; i + 1 < ${#args[@]}; i += 2)); do
    [[ "${args[i]}" == network ]] && net="${args[i + 1]}"
    [[ "${args[i]}" == format ]] && format="${args[i + 1]}"
done
if [[ -n "$net" && "$network_hash" != - ]]; then
    [[ -f "$net" && "$(sha256sum "$net" | cut -c1-64)" == "$network_hash" ]] ||
        { echo "seed $SEED: the network $net is missing or not the one of this run ($network_hash)" >&2; exit 1; }
fi

cleanup=()
if [[ -z "$OUT" ]]; then
    OUT="$(mktemp -u "${TMPDIR:-/tmp}/replay-$SEED-XXXXXX.bin")"
    cleanup+=("$OUT")
fi
trap 'rm -f "${cleanup[@]}"' EXIT
[[ ! -e "$OUT" ]] || { echo "$OUT exists" >&2; exit 1; }

echo "seed $SEED: $games games first played on $host: $arguments"
log="$(mktemp)"
cleanup+=("$log")
# The first run's games, all of them and only those: neither its time nor
# its positions limit (which ends a run at another game on other threads).
if ! "$ENGINE" datagen "$OUT" seed "$SEED" "${args[@]}" seconds 0 positions 0 games "$games" \
    threads "${THREADS:-1}" > "$log" 2>&1; then
    echo "seed $SEED: datagen failed:" >&2
    tail -n 3 "$log" >&2
    exit 1
fi
size="$(stat -c %s "$OUT")"
replayed="$(grep 'datagen: done:' "$log" | tail -n 1 | sed -n 's/.* positions \([0-9]*\) .*/\1/p')"
echo "seed $SEED: replayed ${replayed:-?} positions ($positions in the line)"

data="$DATADIR/data-$SEED.bin"
if [[ -f "$data" ]]; then
    if [[ "$format" == games ]]; then
        cmp -s "$OUT" "$data" || { echo "seed $SEED: the games differ from $data" >&2; exit 1; }
        echo "seed $SEED: the same games as $data"
    elif cmp -s <(od -An -v -tx1 -w32 "$OUT" | LC_ALL=C sort) <(od -An -v -tx1 -w32 "$data" | LC_ALL=C sort); then
        echo "seed $SEED: the same records as $data"
    else
        echo "seed $SEED: the records differ from $data" >&2
        exit 1
    fi
elif ((size != bytes)); then
    echo "seed $SEED: $size bytes, the line says $bytes" >&2
    exit 1
elif [[ -n "$data_hash" && "$(sha256sum "$OUT" | cut -c1-64)" == "$data_hash" ]]; then
    echo "seed $SEED: the data of the line's hash"
elif [[ -n "$data_hash" && "$format" == games ]]; then
    echo "seed $SEED: the games are not the data of the line's hash ($data_hash)" >&2
    exit 1
fi
