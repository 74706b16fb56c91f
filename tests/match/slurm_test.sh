#!/usr/bin/env bash
# The match runner's batches through a one-node Slurm cluster (munged,
# slurmctld and slurmd of this test only, on loopback and ports of its own;
# tests/lib/slurm_cluster.sh), driven by tools/match/slurm.js:
#   - a match of the engine against itself with the network, at fixed nodes,
#     in three batches two at a time: the merged pair results must be those
#     of the same match played directly;
#   - an SPRT of scripted engines whose every pair is won 2-0, decided after
#     8 pairs: the verdict, LLR and counts of a direct run, no batch
#     submitted after the crossing, and nothing left pending or running.
# Writes a JUnit report; the cases are reported skipped with the reason when
# Node, the runner's packages or Slurm are missing, or not run as root.
#
#   tests/match/slurm_test.sh ENGINE REPORT
set -uo pipefail

if (($# != 2)); then
    echo "usage: $0 ENGINE REPORT" >&2
    exit 2
fi
ENGINE="$(realpath "$1")" REPORT="$(realpath -m "$2")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT" || exit 2
MATCH="$ROOT/tools/match"

WORK="$(mktemp -d)"
# munged requires its socket's folder to be searchable by everyone.
chmod 755 "$WORK"
source "$ROOT/tests/lib/slurm_cluster.sh"
# run_case, fail and the JUnit report.
source "$ROOT/tests/lib/junit_cases.sh"
cleanup() {
    stop_cluster
    rm -rf "$WORK"
}
junit_cases match-slurm match

# A field of a JSON file, as JSON.
field() { node -e 'const v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[process.argv[2]]; console.log(JSON.stringify(v))' "$1" "$2"; }

CLUSTER=0
cluster() {
    ((CLUSTER == 1)) && return 0
    ((CLUSTER == 2)) && { fail "the cluster did not come up"; return 1; }
    command -v node > /dev/null || { why="node not found"; return 77; }
    [[ -d "$MATCH/node_modules/chess.js" ]] || { why="tools/match/node_modules missing (cd tools/match && npm ci)"; return 77; }
    why="$(slurm_unavailable)" && return 77
    CLUSTER=2
    start_cluster "$WORK/slurm" 4 || { fail "the cluster did not come up"; return 1; }
    CLUSTER=1
}

# Scripted engines: Alpha 60 never blunders, 260 always does (see
# tools/match/test/fake-engine.js). The first wins both games of a pair from
# the start position and from 1. e4, and none from bare kings; they keep
# nothing from one game to the next, so any batches of the pairs play the
# same games as one run.
FAKE_ENGINES=(--engine name=a "cmd=$(command -v node)" "arg=$MATCH/test/fake-engine.js" option.Alpha=60
    --engine name=b "cmd=$(command -v node)" "arg=$MATCH/test/fake-engine.js" option.Alpha=260
    --nodes 1 --maxplies 40)
export FAKE_OPTIMUM=Alpha=60 FAKE_AT=0

merged_equals_direct() {
    cluster || return $?
    local d="$WORK/direct.json" dir="$WORK/merged" log="$WORK/merged.log" openings="$WORK/openings.epd"
    printf '%s\n' 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -' '4k3/8/8/8/8/8/8/4K3 w - -' \
        'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -' > "$openings"
    local match=("${FAKE_ENGINES[@]}" --openings "$openings" --shuffle 5 --games 16)
    node "$MATCH/match.js" "${match[@]}" --concurrency 2 --quiet --json "$d" > /dev/null 2>&1 ||
        { fail "the direct run failed"; return 1; }
    [[ "$(field "$d" pairResults | tr -d '[]' | tr ',' '\n' | sed -n '2~2p' | sort -u | wc -l)" -gt 1 ]] ||
        { fail "the direct run's pairs all have the same points: $(field "$d" pairResults)"; return 1; }
    wait_for timeout 120 node "$MATCH/slurm.js" --dir "$dir" --batch-pairs 3 --wave 2 --poll 0.3 \
        --sbatch --cpus-per-task=2 -- "${match[@]}" > "$log" 2>&1 || { fail "slurm.js: $(tail -n 3 "$log")"; return 1; }
    [[ "$(field "$dir/result.json" pairResults)" == "$(field "$d" pairResults)" ]] ||
        { fail "merged $(field "$dir/result.json" pairResults), direct $(field "$d" pairResults)"; return 1; }
    [[ "$(field "$dir/result.json" batchesDone)" == 3 && "$(grep -c '^submitted' "$log")" == 2 ]] ||
        { fail "not three batches, two at a time: $(cat "$log")"; return 1; }
    local b
    for b in 0 1 2; do
        grep -q "^array task $b on $(hostname): pairs $((3 * b + 1))-$((b == 2 ? 8 : 3 * b + 3)), 2 at once" "$dir/batch-$b.out" ||
            { fail "batch $b: $(head -n 2 "$dir/batch-$b.out")"; return 1; }
    done
}

# The engine with its network against itself without, at fixed nodes: pairs
# of different points. An engine process's games also depend on the
# searches it made before (the tables ucinewgame does not clear), so each
# batch, one game at a time, is checked against the same pairs played
# directly in a process of their own.
real_games() {
    cluster || return $?
    local dir="$WORK/real" log="$WORK/real.log" b first last
    local match=(--engine name=net "cmd=$ENGINE" option.UseNetwork=true option.Hash=2
        --engine name=hce "cmd=$ENGINE" option.Hash=2
        --nodes 300 --openings tools/match/openings.epd --shuffle 3)
    wait_for timeout 120 node "$MATCH/slurm.js" --dir "$dir" --batch-pairs 3 --wave 2 --poll 0.3 \
        --sbatch --cpus-per-task=1 -- "${match[@]}" --games 12 > "$log" 2>&1 || { fail "slurm.js: $(tail -n 3 "$log")"; return 1; }
    local direct=""
    for b in 0 1; do
        first=$((3 * b + 1)) last=$((3 * b + 3))
        node "$MATCH/match.js" "${match[@]}" --pairs "$first-$last" --quiet --json "$WORK/real-$b.json" > /dev/null 2>&1 ||
            { fail "the direct run of batch $b failed"; return 1; }
        [[ "$(field "$dir/batch-$b.json" pairResults)" == "$(field "$WORK/real-$b.json" pairResults)" ]] ||
            { fail "batch $b: $(field "$dir/batch-$b.json" pairResults), direct $(field "$WORK/real-$b.json" pairResults)"; return 1; }
        direct+="$(field "$WORK/real-$b.json" pairResults)"
    done
    direct="${direct//]][[/],[}"
    [[ "$(field "$dir/result.json" pairResults)" == "$direct" ]] ||
        { fail "merged $(field "$dir/result.json" pairResults), the batches $direct"; return 1; }
    [[ "$(field "$dir/result.json" pairCounts | tr -d '[]' | tr ',' '\n' | grep -vc '^0$')" -gt 1 ]] ||
        { fail "all pairs of the same points: $(field "$dir/result.json" pairCounts)"; return 1; }
}

# From the start position every pair is won 2-0.
FAKE=("${FAKE_ENGINES[@]}" --games 40 --sprt elo0=0 elo1=60)

sprt_stops() {
    cluster || return $?
    local d="$WORK/sprt-direct.json" dir="$WORK/sprt" log="$WORK/sprt.log"
    node "$MATCH/match.js" "${FAKE[@]}" --quiet --json "$d" > /dev/null 2>&1 || { fail "the direct run failed"; return 1; }
    [[ "$(field "$d" sprt)" == *'"pairs":[0,0,0,0,8],"verdict":"H1"'* ]] ||
        { fail "the direct run: $(field "$d" sprt)"; return 1; }
    # One batch runs at a time (all four processors each), three are submitted.
    wait_for timeout 120 node "$MATCH/slurm.js" --dir "$dir" --batch-pairs 2 --wave 3 --poll 0.3 \
        --sbatch --cpus-per-task=4 -- "${FAKE[@]}" > "$log" 2>&1 || { fail "slurm.js: $(tail -n 3 "$log")"; return 1; }
    [[ "$(field "$dir/result.json" sprt)" == "$(field "$d" sprt)" ]] ||
        { fail "merged $(field "$dir/result.json" sprt), direct $(field "$d" sprt)"; return 1; }
    # Batches 0-3 decide; at most the wave's two more were submitted, of 10.
    local submitted
    submitted="$(field "$dir/result.json" submitted)"
    [[ "$submitted" =~ ^\[0,1,2,3(,4)?(,5)?\]$ ]] || { fail "submitted $submitted: $(cat "$log")"; return 1; }
    grep -q "cancelled jobs" "$log" || { fail "nothing cancelled: $(cat "$log")"; return 1; }
    local left
    for _ in $(seq 50); do
        left="$(squeue -h -o '%i %T' 2> /dev/null)"
        [[ -z "$left" ]] && break
        sleep 0.2
    done
    [[ -z "$left" ]] || { fail "jobs left: $left"; return 1; }
}

run_case merged_equals_direct
run_case real_games
run_case sprt_stops
