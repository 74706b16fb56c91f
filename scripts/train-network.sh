#!/usr/bin/env bash
# Makes the shipped network from nothing: self-play data with the hand-written
# evaluation, training, export, and the check of the exported file against
# the engine. Every parameter of the shipped network is set here.
#
#   scripts/train-network.sh [WORKDIR]     (default /tmp/veltrane-train)
#
# Steps can be skipped when their output exists (data files, the trainer's
# checkpoint), so an interrupted run can be started again: datagen appends
# complete games only, and the trainer resumes from its last epoch. The
# result is WORKDIR/network.nnue; compare it with networks/default.nnue.
# Expect hours on 8 cores.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${1:-/tmp/veltrane-train}"

# ---- Parameters of the shipped network ------------------------------------
THREADS=8              # datagen games at once, trainer threads
NODES=5000             # nodes per move in self-play
SYZYGY="${SYZYGY:-$ROOT/../shared/syzygy}"  # tablebases for adjudication (optional)
# Data: one datagen run per seed, each for its number of games.
SEEDS=(1001 1002)
GAMES=(42053 9596)
EPOCHS=20
HIDDEN=256
ACTIVATION=screlu
OUTPUT_BUCKETS=8      # by piece count
LAMBDA=1.0           # weight of the search score against the game result
LR=0.001
BATCH=16384
TRAIN_SEED=1
# ---------------------------------------------------------------------------

mkdir -p "$WORK"
BUILD="$WORK/build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_TESTS=OFF -DVELTRANE_TRAINER_ARCH=native >/dev/null
cmake --build "$BUILD" -j"$THREADS" --target veltrane-pext veltrane-trainer >/dev/null
ENGINE="$BUILD/veltrane-pext"

syzygy_args=()
[[ -d "$SYZYGY" ]] && syzygy_args=(syzygy "$SYZYGY")

data_files=()
for i in "${!SEEDS[@]}"; do
    seed="${SEEDS[$i]}"
    file="$WORK/data-$seed.bin"
    data_files+=("$file")
    if [[ -e "$file.done" ]]; then
        echo "data for seed $seed: present"
        continue
    fi
    rm -f "$file"
    echo "data for seed $seed: ${GAMES[$i]} games at $NODES nodes per move"
    "$ENGINE" datagen "$file" threads "$THREADS" nodes "$NODES" seed "$seed" games "${GAMES[$i]}" \
        "${syzygy_args[@]}" progress 60
    touch "$file.done"
done

resume=()
[[ -e "$WORK/model/model.bin" ]] && resume=(--resume)
mkdir -p "$WORK/model"
"$BUILD/tools/veltrane-trainer" --data "${data_files[@]}" --dir "$WORK/model" --epochs "$EPOCHS" \
    --hidden "$HIDDEN" --activation "$ACTIVATION" --output-buckets "$OUTPUT_BUCKETS" --lambda "$LAMBDA" --lr "$LR" --batch "$BATCH" \
    --threads "$THREADS" --seed "$TRAIN_SEED" "${resume[@]}"

/usr/bin/python3 "$ROOT/tools/train/export.py" --model "$WORK/model" --out "$WORK/network.nnue" \
    --engine "$ENGINE" --records "${data_files[0]}" --count 5000
echo "network: $WORK/network.nnue"
if cmp -s "$WORK/network.nnue" "$ROOT/networks/default.nnue"; then
    echo "identical to networks/default.nnue"
else
    echo "differs from networks/default.nnue (the trainer's shuffles see the records in file order, which"
    echo "depends on how the datagen threads finished their games; compare with a match)"
fi
