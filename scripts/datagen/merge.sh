#!/usr/bin/env bash
# Joins the finished seeds of a data folder into one file.
#
#   scripts/datagen/merge.sh DATADIR OUT
#
# Takes every seed of DATADIR that has its provenance line (runs/SEED.tsv,
# written by task.sh when a run ends cleanly), in increasing seed order, and
# appends its data-SEED.bin to OUT. Each file must have exactly the size its
# line records and, when the line has one (lines of task.sh since data hashes
# were kept), its SHA-256; a file of records must be a whole number of
# 32-byte records, as many as the line's positions, and a file of games
# (`format games` in the line's arguments) must begin with a game. Seeds of
# the two formats are not merged into one file, and a seed named by two
# files (runs/7.tsv and runs/007.tsv) is refused. On any of these, nothing is
# written and the status is 1. A data file without its line, or a
# data-SEED.bin.part (a run under way or killed), is left out and named. OUT
# and OUT.tsv, the seeds' provenance lines under a header, are written under
# temporary names and renamed when whole, so a reader never sees a part of
# them. Prints the provenance table and the totals.
#
# It may run as a Slurm job after the array that made the data:
#   sbatch --dependency=afterok:ARRAYID --kill-on-invalid-dep=yes scripts/datagen/merge.sh DATADIR OUT
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 DATADIR OUT" >&2
    exit 2
fi
DATADIR="$1" OUT="$2"
RECORD=32
[[ -d "$DATADIR/runs" ]] || { echo "no provenance lines: $DATADIR/runs is missing" >&2; exit 1; }
# mv would put the merged file inside a folder and report it merged to OUT.
[[ ! -d "$OUT" ]] || { echo "merge: OUT $OUT is a folder, not a file to write" >&2; exit 1; }

fail() { echo "merge: $*" >&2; exit 1; }

# decimal_seed, split_words and format_of, from lines.sh: beside this
# script, or, for the copy a Slurm job runs, in the folder sbatch was
# started from.
for lines in "$(dirname "${BASH_SOURCE[0]}")/lines.sh" "${SLURM_SUBMIT_DIR:-.}/scripts/datagen/lines.sh" \
    "${SLURM_SUBMIT_DIR:-.}/lines.sh"; do
    [[ -f "$lines" ]] && break
done
[[ -f "$lines" ]] || fail "lines.sh not found: submit from the repository's root"
source "$lines"

# Seeds with a line, in numeric order (runs/10.tsv after runs/9.tsv), each
# named by one line file and at most one data file.
declare -A line_of=() data_of=()
while IFS= read -r name; do
    stem="${name%.tsv}"
    seed="$(decimal_seed "$stem")" || fail "runs/$name: $stem is no decimal seed"
    [[ -z "${line_of[$seed]:-}" ]] || fail "seed $seed has two lines: runs/${line_of[$seed]}.tsv and runs/$name"
    line_of[$seed]="$stem"
done < <(find "$DATADIR/runs" -maxdepth 1 -name '*.tsv' -printf '%f\n' | grep -E '^[0-9]+\.tsv$' | sort)
((${#line_of[@]})) || fail "no finished seed in $DATADIR"
while IFS= read -r name; do
    stem="${name#data-}" stem="${stem%.bin}"
    seed="$(decimal_seed "$stem")" || continue
    [[ -z "${data_of[$seed]:-}" ]] || fail "seed $seed has two data files: data-${data_of[$seed]}.bin and $name"
    data_of[$seed]="$stem"
done < <(find "$DATADIR" -maxdepth 1 -name 'data-*.bin' -printf '%f\n' | sort)
mapfile -t seeds < <(printf '%s\n' "${!line_of[@]}" | sort -n)

out_real="$(realpath -m "$OUT")"
files=()
table="$(printf 'seed\tgames\tpositions\tbytes\tseconds\tengine_sha256\tnetwork_sha256\thost\targuments\tdata_sha256')"
games_total=0 positions_total=0 bytes_total=0 unhashed=0 merged_format=""
for seed in "${seeds[@]}"; do
    line_file="$DATADIR/runs/${line_of[$seed]}.tsv"
    data="$DATADIR/data-${data_of[$seed]:-$seed}.bin"
    line_text="$(head -n 1 "$line_file")"
    [[ -n "$line_text" ]] || fail "seed $seed: empty line in $line_file"
    # Split at every tab: an empty field (no arguments) stays a field.
    mapfile -t -d $'\t' fields < <(printf '%s' "$line_text")
    l_seed="${fields[0]:-}" l_games="${fields[1]:-}" l_positions="${fields[2]:-}" l_bytes="${fields[3]:-}"
    l_arguments="${fields[8]:-}" l_hash="${fields[9]:-}"
    [[ "$(decimal_seed "$l_seed")" == "$seed" ]] || fail "seed $seed: $line_file names seed '$l_seed'"
    [[ "$l_games" =~ ^[0-9]+$ && "$l_positions" =~ ^[0-9]+$ && "$l_bytes" =~ ^[0-9]+$ ]] ||
        fail "seed $seed: malformed line in $line_file"
    split_words "$l_arguments" || fail "seed $seed: the arguments in $line_file do not read as words"
    format="$(format_of "${words[@]}")"
    [[ "$format" == records || "$format" == games ]] || fail "seed $seed: unknown format '$format' in $line_file"
    [[ -z "$merged_format" || "$format" == "$merged_format" ]] ||
        fail "seed $seed holds $format, the seeds before it $merged_format: one file holds one format"
    merged_format="$format"
    [[ -f "$data" ]] || fail "seed $seed: $data is missing"
    [[ "$(realpath -m "$data")" != "$out_real" ]] || fail "OUT is the data file of seed $seed"
    size="$(stat -c %s "$data")"
    ((size == l_bytes)) || fail "seed $seed: $data has $size bytes, its line says $l_bytes"
    if [[ "$format" == records ]]; then
        ((size % RECORD == 0)) || fail "seed $seed: $size bytes is not a whole number of $RECORD-byte records"
        ((size / RECORD == l_positions)) || fail "seed $seed: $l_positions positions in its line, $((size / RECORD)) in $data"
    elif ((size > 0)); then
        [[ "$(head -c 4 "$data")" == VGm1 ]] || fail "seed $seed: $data does not begin with a game"
    fi
    if [[ -n "$l_hash" ]]; then
        [[ "$l_hash" =~ ^[0-9a-f]{64}$ ]] || fail "seed $seed: malformed data hash in $line_file"
        hash="$(sha256sum "$data" | cut -c1-64)"
        [[ "$hash" == "$l_hash" ]] || fail "seed $seed: $data is not the data of its line (sha256 $hash, the line has $l_hash)"
    else
        unhashed=$((unhashed + 1))
    fi
    files+=("$data")
    # Older lines get an empty hash field, so that every line has ten.
    [[ -n "$l_hash" ]] || line_text+=$'\t'
    table+=$'\n'"$line_text"
    games_total=$((games_total + l_games))
    positions_total=$((positions_total + l_positions))
    bytes_total=$((bytes_total + size))
done

# Data files without a line, and runs' files under way: runs going on, or
# remains of killed ones.
unfinished=()
for seed in "${!data_of[@]}"; do
    [[ -n "${line_of[$seed]:-}" ]] || unfinished+=("$seed (data-${data_of[$seed]}.bin)")
done
while IFS= read -r name; do
    stem="${name#data-}" stem="${stem%.bin.part}"
    seed="$(decimal_seed "$stem")" || seed="$stem"
    unfinished+=("$seed ($name)")
done < <(find "$DATADIR" -maxdepth 1 -name 'data-*.bin.part' -printf '%f\n')
mapfile -t unfinished < <(((${#unfinished[@]})) && printf '%s\n' "${unfinished[@]}" | sort -n)

mkdir -p "$(dirname "$OUT")"
tmp="$(mktemp "$OUT.part-XXXXXX")"
tmp_table="$(mktemp "$OUT.tsv.part-XXXXXX")"
trap 'rm -f "$tmp" "$tmp_table"' EXIT
cat "${files[@]}" > "$tmp"
written="$(stat -c %s "$tmp")"
((written == bytes_total)) || fail "wrote $written bytes, expected $bytes_total"
printf '%s\n' "$table" > "$tmp_table"
chmod 644 "$tmp" "$tmp_table"
mv -f "$tmp" "$OUT"
mv -f "$tmp_table" "$OUT.tsv"
trap - EXIT

printf '%s\n' "$table"
if ((${#unfinished[@]})); then
    echo "left out (no provenance line: under way or killed): seeds $(printf '%s, ' "${unfinished[@]}" | sed 's/, $//')"
fi
if ((unhashed)); then
    echo "$unhashed seeds have no data hash in their lines (written before hashes were kept): their sizes are checked only"
fi
echo "merged ${#seeds[@]} seeds (${seeds[0]} to ${seeds[-1]}) of $merged_format: $games_total games, $positions_total positions, $bytes_total bytes -> $OUT"
