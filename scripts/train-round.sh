#!/usr/bin/env bash
# Trains a round's network from scratch on the seeds of one or more data
# folders, on any machine that has them:
#   1. every finished seed (a line DATADIR/runs/SEED.tsv beside its
#      DATADIR/data-SEED.bin) is checked against its line: the file's size,
#      its SHA-256 when the line has one (the tenth field), and its count of
#      positions;
#   2. files of games (`format games`) are expanded into records with
#      `veltrane expand` (the standard filter, or FILTER's words), files of
#      records are used as they are;
#   3. all records are shuffled once on disk (`--shuffle-into`), the
#      validation share held out as whole games (none of its positions
#      trained on);
#   4. the network is trained from scratch, streaming the shuffled set
#      (`--shuffled`): 1024 hidden x2 SCReLU, 8 output buckets, mirrored
#      king buckets with a factoriser, AdamW, a cosine decay of the rate to
#      a fiftieth of its start, a result weight of 0.4;
#   5. it is exported, and the engine's `evalnet` must give exactly the
#      exporter's integer values on held-out positions;
#   6. WORK/network.settings is written beside WORK/network.nnue: every
#      setting, the trainer command, the commit and programs it was trained
#      with, and every data file with its hash. Commit it with the network.
#
#   scripts/train-round.sh [--flag value ...] WORK DATADIR...
#
# Flags (defaults in brackets):
#   --epochs N [30]  --hidden H [1024]  --king-buckets 1|2|4|8 [4] (1: none,
#                    the shape of the nets before this recipe; 2: the back
#                    two ranks and the rest)
#   --no-factorise   --lr X [0.001]  --lr-final X [0.02, of the start rate]
#   --weight-decay X [0.01]  --result-weight W [0.4]  --batch N [16384]
#   --output-buckets N [8]  --seed N [1]  --validation SHARE [0.01]
#   --threads N [all cores]  --filter 'WORDS' [none: expand's defaults]
#   --chunk-records N  --buffer-records N  --max-batches N  (the trainer's)
#   --check-count N [5000, positions of the export's check]
#   --engine PROG  --trainer PROG  (default: built from this checkout in
#                                   WORK/build)
#
# Every step is skipped when its output is there, so a stopped run is
# started again with the same command: expanded files and the shuffled set
# are kept, and the trainer resumes from its last epoch. WORK/inputs.tsv
# holds the data and settings the work was made from; a second run with other
# data or other settings is refused (use another WORK).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    [[ -n "${1:-}" ]] && echo "train-round: $1" >&2
    echo "usage: $0 [--epochs N] [--hidden H] [--king-buckets 1|2|4|8] [--no-factorise] [--lr X] [--lr-final X]" >&2
    echo "       [--weight-decay X] [--result-weight W] [--batch N] [--output-buckets N] [--seed N]" >&2
    echo "       [--validation SHARE] [--threads N] [--filter 'WORDS'] [--chunk-records N] [--buffer-records N]" >&2
    echo "       [--max-batches N] [--check-count N] [--engine PROG] [--trainer PROG] WORK DATADIR..." >&2
    exit 2
}
fail() {
    echo "train-round: $1" >&2
    exit 1
}
# decimal_seed, split_words and format_of: a seed and its line read as the
# data scripts read them
source "$ROOT/scripts/datagen/lines.sh"

# ---- The recipe --------------------------------------------------------------
EPOCHS=30
HIDDEN=1024
ACTIVATION=screlu
OUTPUT_BUCKETS=8
KING_BUCKETS=4
FACTORISE=1
LR=0.001
LR_FINAL=0.02          # the cosine ends at the start rate times this
WEIGHT_DECAY=0.01
RESULT_WEIGHT=0.4
BATCH=16384
SEED=1
VALIDATION=0.01
THREADS="$(nproc)"
FILTER=""
CHECK_COUNT=5000
CHUNK=()               # --chunk-records N, of the shuffle
EXTRA=()               # --buffer-records, --max-batches, of the training
ENGINE="" TRAINER=""

# Mirrored king buckets, by the own king's square seen from its own side
# (a1 = 0 ... h8 = 63; files e..h, never used mirrored, repeat files d..a).
# Four: rank 1, rank 2, ranks 3-4, ranks 5-8.
# Eight: ranks 1 and 2 each split into files a-b and c-d (where the king
# spends the middlegame: b1 is a castled king's g1 mirrored), then rank 3,
# rank 4, ranks 5-6, ranks 7-8.
king_bucket_map() {
    local n="$1" sq rank file b out=()
    for sq in $(seq 0 63); do
        rank=$((sq / 8)) file=$((sq % 8))
        ((file < 4)) || file=$((7 - file))
        if ((n == 1)); then
            b=0
        elif ((n == 2)); then
            b=$((rank >= 2))
        elif ((n == 4)); then
            case "$rank" in 0) b=0 ;; 1) b=1 ;; 2 | 3) b=2 ;; *) b=3 ;; esac
        else
            case "$rank" in
            0 | 1) b=$((2 * rank + (file >= 2))) ;;
            2) b=4 ;; 3) b=5 ;; 4 | 5) b=6 ;; *) b=7 ;;
            esac
        fi
        out+=("$b")
    done
    local IFS=,
    echo "${out[*]}"
}
# ------------------------------------------------------------------------------

ARGV=("$@")
number() { [[ "$2" =~ ^[0-9]+([.][0-9]+)?([eE]-?[0-9]+)?$ ]] || usage "$1 wants a number, not '$2'"; }
while (($#)) && [[ "$1" == --* ]]; do
    flag="$1"
    [[ "$flag" == --no-factorise ]] && { FACTORISE=0; shift; continue; }
    (($# >= 2)) || usage "$flag needs a value"
    value="$2"
    shift 2
    case "$flag" in
    --epochs) number "$flag" "$value"; EPOCHS="$value" ;;
    --hidden) number "$flag" "$value"; HIDDEN="$value" ;;
    --king-buckets) [[ "$value" =~ ^(1|2|4|8)$ ]] || usage "--king-buckets is 1, 2, 4 or 8"; KING_BUCKETS="$value" ;;
    --lr) number "$flag" "$value"; LR="$value" ;;
    --lr-final) number "$flag" "$value"; LR_FINAL="$value" ;;
    --weight-decay) number "$flag" "$value"; WEIGHT_DECAY="$value" ;;
    --result-weight) number "$flag" "$value"; RESULT_WEIGHT="$value" ;;
    --batch) number "$flag" "$value"; BATCH="$value" ;;
    --output-buckets) number "$flag" "$value"; OUTPUT_BUCKETS="$value" ;;
    --seed) number "$flag" "$value"; SEED="$value" ;;
    --validation) number "$flag" "$value"; VALIDATION="$value" ;;
    --threads) number "$flag" "$value"; THREADS="$value" ;;
    --check-count) number "$flag" "$value"; CHECK_COUNT="$value" ;;
    --filter) FILTER="$value" ;;
    --chunk-records) number "$flag" "$value"; CHUNK=("$flag" "$value") ;;
    --buffer-records | --max-batches) number "$flag" "$value"; EXTRA+=("$flag" "$value") ;;
    --engine) ENGINE="$(realpath "$value")" ;;
    --trainer) TRAINER="$(realpath "$value")" ;;
    *) usage "unknown flag $flag" ;;
    esac
done
(($# >= 2)) || usage
WORK="$(realpath -m "$1")"
shift
DATADIRS=()
for d in "$@"; do
    [[ -d "$d/runs" ]] || fail "$d has no runs/ folder of provenance lines"
    DATADIRS+=("$(realpath "$d")")
done
read -r -a filter_words <<<"$FILTER"

if [[ -z "$ENGINE" || -z "$TRAINER" ]]; then
    BUILD="$WORK/build"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_TESTS=OFF -DVELTRANE_TRAINER_ARCH=native >/dev/null
    cmake --build "$BUILD" -j"$THREADS" --target veltrane-pext veltrane-trainer >/dev/null
    [[ -n "$ENGINE" ]] || ENGINE="$BUILD/veltrane-pext"
    [[ -n "$TRAINER" ]] || TRAINER="$BUILD/tools/veltrane-trainer"
fi
[[ -x "$ENGINE" && -x "$TRAINER" ]] || fail "cannot run $ENGINE and $TRAINER"

# ---- 1. The seeds and their lines ----------------------------------------------
# One row per seed: folder, seed, format, data file, bytes, sha256, games,
# positions (of the line), the line's own hash ('-' when it has none).
rows=()
declare -A folder_of=()
unhashed=0
for dir in "${DATADIRS[@]}"; do
    found=0
    while IFS= read -r name; do
        stem="${name%.tsv}"
        seed="$(decimal_seed "$stem")" || fail "$dir/runs/$name: $stem is no decimal seed"
        [[ -z "${folder_of[$seed]:-}" ]] ||
            fail "seed $seed is in ${folder_of[$seed]} and in $dir: the same seed's games would count twice"
        folder_of[$seed]="$dir"
        line="$(head -n 1 "$dir/runs/$name")"
        mapfile -t -d $'\t' f < <(printf '%s' "$line")
        [[ "$(decimal_seed "${f[0]:-}")" == "$seed" && "${f[1]:-}" =~ ^[0-9]+$ && "${f[2]:-}" =~ ^[0-9]+$ &&
            "${f[3]:-}" =~ ^[0-9]+$ ]] || fail "$dir/runs/$name: malformed line"
        split_words "${f[8]:-}" || fail "$dir/runs/$name: its arguments do not read as words"
        format="$(format_of "${words[@]}")"
        [[ "$format" == records || "$format" == games ]] || fail "seed $seed: unknown format '$format'"
        data="$dir/data-$seed.bin"
        [[ -f "$data" ]] || data="$dir/data-$stem.bin"
        [[ -f "$data" ]] || fail "seed $seed: $dir/data-$seed.bin is missing"
        size="$(stat -c %s "$data")"
        ((size == f[3])) || fail "seed $seed: $data has $size bytes, its line says ${f[3]}"
        if [[ "$format" == records ]]; then
            ((size == 32 * f[2])) || fail "seed $seed: $data holds $((size / 32)) records, its line says ${f[2]}"
        fi
        hash="$(sha256sum "$data" | cut -c1-64)"
        line_hash="${f[9]:-}"
        line_hash="${line_hash%$'\n'}"
        if [[ -n "$line_hash" ]]; then
            [[ "$hash" == "$line_hash" ]] ||
                fail "seed $seed: $data is not the data of its line (sha256 $hash, the line has $line_hash)"
        else
            line_hash=- unhashed=$((unhashed + 1))
        fi
        rows+=("$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$dir" "$seed" "$format" "$data" "$size" "$hash" \
            "${f[1]}" "${f[2]}" "$line_hash")")
        found=$((found + 1))
    done < <(find "$dir/runs" -maxdepth 1 -name '*.tsv' -printf '%f\n' | grep -E '^[0-9]+\.tsv$' | sort -n)
    ((found)) || fail "no finished seed in $dir"
    echo "train-round: $dir: $found finished seeds"
done
mapfile -t rows < <(printf '%s\n' "${rows[@]}" | sort -t $'\t' -k2,2n)
((unhashed == 0)) || echo "train-round: $unhashed seeds have no data hash in their line: their size is checked"

# What this work is made from: a rerun with anything else is refused.
KB_MAP="$(king_bucket_map "$KING_BUCKETS")"
TRAIN_FLAGS=(--epochs "$EPOCHS" --hidden "$HIDDEN" --activation "$ACTIVATION" --output-buckets "$OUTPUT_BUCKETS"
    --mirror --king-buckets "$KB_MAP")
((FACTORISE && KING_BUCKETS > 1)) && TRAIN_FLAGS+=(--factorise)
TRAIN_FLAGS+=(--lr "$LR" --lr-schedule cosine --lr-final "$LR_FINAL" --weight-decay "$WEIGHT_DECAY"
    --result-weight "$RESULT_WEIGHT" --batch "$BATCH" --seed "$SEED" "${EXTRA[@]}")
inputs="$(
    printf 'filter\t%s\n' "${FILTER:-(expand defaults)}"
    # "by game": a work shuffled before the share was held out by game is refused.
    printf 'shuffle\t--seed %s --validation %s by game %s\n' "$SEED" "$VALIDATION" "${CHUNK[*]}"
    printf 'trainer flags\t%s\n' "${TRAIN_FLAGS[*]}"
    printf '%s\n' "${rows[@]}" | cut -f2,3,6
)"
mkdir -p "$WORK/records"
if [[ -e "$WORK/inputs.tsv" ]]; then
    [[ "$(cat "$WORK/inputs.tsv")" == "$inputs" ]] ||
        fail "$WORK was made from other data or settings (see $WORK/inputs.tsv): name another WORK"
else
    printf '%s\n' "$inputs" >"$WORK/inputs.tsv"
fi

# ---- 2. Games into records -----------------------------------------------------
files=() positions=0
for row in "${rows[@]}"; do
    IFS=$'\t' read -r dir seed format data size hash games line_positions line_hash <<<"$row"
    if [[ "$format" == records ]]; then
        files+=("$data")
        positions=$((positions + line_positions))
        continue
    fi
    out="$WORK/records/data-$seed.bin"
    if [[ ! -e "$out" ]]; then
        rm -f "$out.part"
        report="$("$ENGINE" expand "$data" "$out.part" "${filter_words[@]}" 2>&1)" ||
            fail "seed $seed: expand $data failed: $(tail -n 3 <<<"$report")"
        done_line="$(grep '^expand: done:' <<<"$report")"
        kept="$(sed -E 's/.* positions ([0-9]+) .*/\1/' <<<"$done_line")"
        [[ -n "$FILTER" || "$kept" == "$line_positions" ]] ||
            fail "seed $seed: expand kept $kept positions, its line says $line_positions"
        mv "$out.part" "$out"
        echo "train-round: seed $seed: $done_line"
    fi
    files+=("$out")
    positions=$((positions + $(stat -c %s "$out") / 32))
done
echo "train-round: ${#rows[@]} seeds, $positions positions"

# ---- 3. The shuffle ------------------------------------------------------------
SHUFFLED="$WORK/shuffled"
if [[ ! -e "$SHUFFLED/shuffle.txt" ]]; then
    rm -rf "$SHUFFLED"  # the parts of an interrupted shuffle
    "$TRAINER" --shuffle-into "$SHUFFLED" --data "${files[@]}" --seed "$SEED" --validation "$VALIDATION" \
        "${CHUNK[@]}"
fi

# ---- 4. Training ---------------------------------------------------------------
MODEL="$WORK/model"
NET="$WORK/network.nnue"
train_command=("$TRAINER" --shuffled "$SHUFFLED" --dir "$MODEL" "${TRAIN_FLAGS[@]}" --threads "$THREADS")
if [[ ! -e "$NET" ]]; then
    mkdir -p "$MODEL"
    "${train_command[@]}" --resume

    # ---- 5. Export and the engine's check --------------------------------------
    /usr/bin/python3 "$ROOT/tools/train/export.py" --model "$MODEL" --out "$NET.part" --engine "$ENGINE" \
        --records "$SHUFFLED/validation.bin" --count "$CHECK_COUNT"
    mv "$NET.part" "$NET"
fi

# ---- 6. The settings file ------------------------------------------------------
commit="$(git -C "$ROOT" rev-parse HEAD 2>/dev/null || echo unknown)"
git -C "$ROOT" diff --quiet HEAD -- tools/trainer tools/train src scripts/train-round.sh 2>/dev/null ||
    commit+=" (with uncommitted changes)"
history="$MODEL/history.json"
{
    printf '# The training of %s, by scripts/train-round.sh\n' "$(basename "$NET")"
    printf 'network\t%s\t%s bytes\tsha256 %s\n' "$(basename "$NET")" "$(stat -c %s "$NET")" \
        "$(sha256sum "$NET" | cut -c1-64)"
    printf 'commit\t%s\n' "$commit"
    printf 'command\tscripts/train-round.sh%s\n' "$(printf ' %q' "${ARGV[@]}")"
    printf 'engine\t%s\tsha256 %s\n' "$ENGINE" "$(sha256sum "$ENGINE" | cut -c1-64)"
    printf 'trainer\t%s\tsha256 %s\n' "$TRAINER" "$(sha256sum "$TRAINER" | cut -c1-64)"
    printf 'hidden\t%s\nactivation\t%s\noutput buckets\t%s\n' "$HIDDEN" "$ACTIVATION" "$OUTPUT_BUCKETS"
    printf 'king buckets\t%s mirrored%s\t%s\n' "$KING_BUCKETS" "$( ((FACTORISE && KING_BUCKETS > 1)) && echo ", factorised")" "$KB_MAP"
    printf 'epochs\t%s\nlearning rate\t%s, cosine to %s of it\nweight decay\t%s\nresult weight\t%s\n' \
        "$EPOCHS" "$LR" "$LR_FINAL" "$WEIGHT_DECAY" "$RESULT_WEIGHT"
    printf 'batch\t%s\nseed\t%s\nvalidation share\t%s\nthreads\t%s\n' "$BATCH" "$SEED" "$VALIDATION" "$THREADS"
    printf 'expand filter\t%s\n' "${FILTER:-(expand defaults)}"
    printf 'shuffle\t%s --shuffle-into %s --data ... --seed %s --validation %s %s\n' "$(basename "$TRAINER")" \
        "$SHUFFLED" "$SEED" "$VALIDATION" "${CHUNK[*]}"
    printf 'train\t%s\n' "${train_command[*]}"
    printf 'positions\ttraining %s validation %s\n' "$(awk '$1 == "records" { print $2 }' "$SHUFFLED/shuffle.txt")" \
        "$(awk '$1 == "validation" { print $3 }' "$SHUFFLED/shuffle.txt")"
    printf 'validation games\t%s\n' "$(awk '$1 == "games" { print $4 " of " $2 }' "$SHUFFLED/shuffle.txt")"
    if [[ -e "$history" ]]; then
        /usr/bin/python3 - "$history" <<'EOF'
import json, sys
h = json.load(open(sys.argv[1]))
print(f"score-to-result scale\t{h['k']:.1f} cp")
for e in h["history"]:
    print(f"epoch {e['epoch']}\ttraining loss {e['train_loss']:.6f}\tvalidation loss {e.get('validation_loss', float('nan')):.6f}"
          f"\tlr {e['lr']:g}\t{e['positions_per_second']:.0f} positions/s")
EOF
    fi
    printf '# data: folder, seed, format, file, bytes, sha256, games, positions, the line hash\n'
    for row in "${rows[@]}"; do printf 'data\t%s\n' "$row"; done
} >"$NET.settings.part"
mv "$NET.settings.part" "${NET%.nnue}.settings"
echo "train-round: network $NET, settings ${NET%.nnue}.settings"
