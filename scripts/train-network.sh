#!/usr/bin/env bash
# Makes the shipped network from nothing, in eight trainings: self-play data
# with the hand-written evaluation and a first network trained on it; then
# self-play data with that first network and a second network, trained on
# the data of both rounds; then self-play data with the second network and
# the third, trained on the data of all three rounds; then self-play data
# with the third network and the fourth, twice as wide, trained on that
# round's data alone; then the fourth network fine-tuned on more of the
# third network's games, with a quarter of the target from the game
# result; then that fine-tune fine-tuned again, mirrored, on all of those
# games and games of the fourth network and of the fine-tune itself; then
# the mirrored net fine-tuned for two epochs on its own games alone; last,
# that net fine-tuned for four epochs on those games, more of the mirrored
# net's and its own.
# Every parameter of the shipped network is set here.
# Each network is exported and checked against the engine.
#
#   scripts/train-network.sh [WORKDIR]     (default /tmp/veltrane-train)
#
# Steps are skipped when their output exists (data files marked done, the
# trainer's checkpoints, exported networks), so an interrupted run can be
# started again: datagen appends complete games only, and the trainer
# resumes from its last epoch. The result is WORKDIR/round7/network.nnue;
# compare it with networks/default.nnue. Expect about thirty hours on 8
# cores (208M positions of self-play, then eight trainings).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${1:-/tmp/veltrane-train}"

# ---- Parameters of the shipped network ------------------------------------
THREADS=8              # datagen games at once, trainer threads
NODES=5000             # nodes per move in self-play
SYZYGY="${SYZYGY:-$ROOT/../shared/syzygy}"  # tablebases for adjudication (optional)
# Round 1: hand-written evaluation plays; one datagen run per seed.
R1_SEEDS=(1001 1002)
R1_GAMES=(42053 9596)
# Round 2: the first network plays (the one made in round 1 here; set
# R2_NETWORK to a copy of the first network to play with it instead:
# `git show 4105cff:networks/round1.nnue > round1.nnue`).
R2_SEEDS=(2001 2002)
R2_GAMES=(185069 15731)
R2_NETWORK="${R2_NETWORK:-$WORK/round1/network.nnue}"
# Round 3: the second network plays (R3_NETWORK set to a copy of the
# second network, `git show 4105cff:networks/round2.nnue`, plays with it).
R3_SEEDS=(3001 3002)
R3_GAMES=(109135 116790)
R3_NETWORK="${R3_NETWORK:-$WORK/round2/network.nnue}"
# Round 4: the third network plays (R4_NETWORK=networks/round3.nnue plays
# with the committed third network).
R4_SEEDS=(4001 4002 4003 4004 4005 4006)
R4_GAMES=(53011 83932 90954 58652 68687 25319)
R4_NETWORK="${R4_NETWORK:-$WORK/round3/network.nnue}"
# The fine-tune: more games of the third network, added to round 4's.
R4T_SEEDS=(4007 4008 4009 4010 4011 5001 5002 6001)
R4T_GAMES=(39011 38080 35613 36286 4503 21235 21830 31964)
# Round 5: games of the fourth network (round 4's), then of the fine-tune.
R5_SEEDS_BY_FOURTH=(7001 7002 7003 7004 7005)
R5_GAMES_BY_FOURTH=(27141 26393 31311 21974 422)
R5_SEEDS_BY_TUNE=(8001)
R5_GAMES_BY_TUNE=(69946)
# Round 6: games of the mirrored net (round 5's) alone.
R6_SEEDS=(8021 8022 8023 8024 8025 8026 8027 8028 8512)
R6_GAMES=(60720 47499 47288 52502 19317 16713 38913 36045 49527)
# Round 7: more games of the mirrored net, then games of round 6's.
R7_SEEDS_BY_FIFTH=(8029 8030 8031 8032)
R7_GAMES_BY_FIFTH=(35641 39376 74696 2654)
R7_SEEDS_BY_SIXTH=(9001 9002 9003 9004 9005 9006 9007 9008 9009 9010 9011)
R7_GAMES_BY_SIXTH=(11954 9314 6144 2374 6164 64376 56956 54773 88451 99660 5782)
# All networks: training settings (HIDDEN for rounds 1 to 3, R4_HIDDEN for
# round 4, which trains on its own data only).
HIDDEN=256
R4_HIDDEN=512
ACTIVATION=screlu
OUTPUT_BUCKETS=8      # by piece count
LAMBDA=1.0           # weight of the search score against the game result
LR=0.001
BATCH=16384
TRAIN_SEED=1
R1_EPOCHS=20
R2_EPOCHS=20
R3_EPOCHS=20
R4_EPOCHS=20
# The fine-tune: from the fourth network, cosine decay of the rate.
R4T_EPOCHS=6
R4T_LR=0.0003
R4T_LR_FINAL=0.00003  # a fraction of the rate: it ends near zero (9e-9)
R4T_RESULT_WEIGHT=0.25
# Round 5: the fine-tune again, now mirrored (own king on files a..d), with
# the fine-tune's rates and result weight.
R5_EPOCHS=6
# Round 6: from round 5's net, on round 6's records only, the same rates
# and result weight.
R6_EPOCHS=2
# Round 7: from round 6's net, on round 6's records and the new ones, the
# same rates and result weight, twice as many epochs.
R7_EPOCHS=4
# ---------------------------------------------------------------------------

mkdir -p "$WORK"
BUILD="$WORK/build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_TESTS=OFF -DVELTRANE_TRAINER_ARCH=native >/dev/null
cmake --build "$BUILD" -j"$THREADS" --target veltrane-pext veltrane-trainer >/dev/null
ENGINE="$BUILD/veltrane-pext"

syzygy_args=()
[[ -d "$SYZYGY" ]] && syzygy_args=(syzygy "$SYZYGY")

# generate FILE SEED GAMES [network NET]
generate() {
    local file="$1" seed="$2" games="$3"
    shift 3
    if [[ -e "$file.done" ]]; then
        echo "data for seed $seed: present"
        return
    fi
    rm -f "$file"
    echo "data for seed $seed: $games games at $NODES nodes per move $*"
    "$ENGINE" datagen "$file" threads "$THREADS" nodes "$NODES" seed "$seed" games "$games" \
        "${syzygy_args[@]}" "$@" progress 60
    touch "$file.done"
}

# train DIR EPOCHS HIDDEN DATA...  -> DIR/network.nnue, with the trainer
# options in the array TRAIN_ARGS; INIT=FILE starts from a network file.
TRAIN_ARGS=(--lambda "$LAMBDA" --lr "$LR")
INIT=
train() {
    local dir="$1" epochs="$2" hidden="$3"
    shift 3
    mkdir -p "$dir/model"
    if [[ ! -e "$dir/network.nnue" ]]; then
        local start=()
        if [[ -e "$dir/model/model.bin" ]]; then
            start=(--resume)
        elif [[ -n "$INIT" ]]; then
            start=(--init "$INIT")
        fi
        "$BUILD/tools/veltrane-trainer" --data "$@" --dir "$dir/model" --epochs "$epochs" \
            --hidden "$hidden" --activation "$ACTIVATION" --output-buckets "$OUTPUT_BUCKETS" \
            --batch "$BATCH" --threads "$THREADS" --seed "$TRAIN_SEED" "${TRAIN_ARGS[@]}" "${start[@]}"
        /usr/bin/python3 "$ROOT/tools/train/export.py" --model "$dir/model" --out "$dir/network.nnue.part" \
            --engine "$ENGINE" --records "$1" --count 5000
        mv "$dir/network.nnue.part" "$dir/network.nnue"
    fi
    echo "network: $dir/network.nnue"
}

# add_data SEEDS GAMES [network NET]: one datagen run per seed (arrays
# named SEEDS and GAMES), added to the records so far.
data=()
add_data() {
    local -n add_seeds="$1" add_games="$2"
    local i
    shift 2
    for i in "${!add_seeds[@]}"; do
        data+=("$WORK/data-${add_seeds[$i]}.bin")
        generate "${data[-1]}" "${add_seeds[$i]}" "${add_games[$i]}" "$@"
    done
}

# play_round DIR EPOCHS HIDDEN KEEP SEEDS GAMES [network NET]: adds the runs
# of add_data to the records so far (to none when KEEP is 0), then trains
# DIR/network.nnue on all of them.
play_round() {
    local dir="$1" epochs="$2" hidden="$3" keep="$4" seeds="$5" games="$6"
    shift 6
    ((keep)) || data=()
    add_data "$seeds" "$games" "$@"
    train "$dir" "$epochs" "$hidden" "${data[@]}"
}

play_round "$WORK/round1" "$R1_EPOCHS" "$HIDDEN" 1 R1_SEEDS R1_GAMES
play_round "$WORK/round2" "$R2_EPOCHS" "$HIDDEN" 1 R2_SEEDS R2_GAMES network "$(realpath "$R2_NETWORK")"
play_round "$WORK/round3" "$R3_EPOCHS" "$HIDDEN" 1 R3_SEEDS R3_GAMES network "$(realpath "$R3_NETWORK")"
play_round "$WORK/round4" "$R4_EPOCHS" "$R4_HIDDEN" 0 R4_SEEDS R4_GAMES network "$(realpath "$R4_NETWORK")"
# The fine-tune sees round 4's records and the new ones.
TRAIN_ARGS=(--result-weight "$R4T_RESULT_WEIGHT" --lr "$R4T_LR" --lr-schedule cosine --lr-final "$R4T_LR_FINAL")
INIT="$WORK/round4/network.nnue"
play_round "$WORK/round4-tune" "$R4T_EPOCHS" "$R4_HIDDEN" 1 R4T_SEEDS R4T_GAMES network "$(realpath "$R4_NETWORK")"
# Round 5 sees every record above and the new ones; mirroring starts from
# the unmirrored fine-tune's weights.
add_data R5_SEEDS_BY_FOURTH R5_GAMES_BY_FOURTH network "$(realpath "$WORK/round4/network.nnue")"
TRAIN_ARGS+=(--mirror)
INIT="$WORK/round4-tune/network.nnue"
play_round "$WORK/round5" "$R5_EPOCHS" "$R4_HIDDEN" 1 R5_SEEDS_BY_TUNE R5_GAMES_BY_TUNE network "$INIT"
# Round 6 trains on its own records only (KEEP 0), from round 5's weights.
INIT="$WORK/round5/network.nnue"
play_round "$WORK/round6" "$R6_EPOCHS" "$R4_HIDDEN" 0 R6_SEEDS R6_GAMES network "$(realpath "$INIT")"
# Round 7 keeps round 6's records and adds the new ones, from round 6's weights.
add_data R7_SEEDS_BY_FIFTH R7_GAMES_BY_FIFTH network "$(realpath "$INIT")"
INIT="$WORK/round6/network.nnue"
play_round "$WORK/round7" "$R7_EPOCHS" "$R4_HIDDEN" 1 R7_SEEDS_BY_SIXTH R7_GAMES_BY_SIXTH network "$(realpath "$INIT")"

if cmp -s "$WORK/round7/network.nnue" "$ROOT/networks/default.nnue"; then
    echo "identical to networks/default.nnue"
else
    echo "differs from networks/default.nnue (the trainer's shuffles see the records in file order, which"
    echo "depends on how the datagen threads finished their games; compare with a match)"
fi
