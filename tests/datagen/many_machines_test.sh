#!/usr/bin/env bash
# Data generation through schedulers, end to end on this machine:
#   - merge.sh on a fixture: seed order, left-out unfinished seeds, and every
#     inconsistency refused with OUT left as it was;
#   - a one-node Slurm cluster (munged, slurmctld and slurmd of this test
#     only, on loopback and ports of its own) running slurm.sbatch as a
#     three-task array and merge.sh as a job depending on it: the merged file
#     must hold exactly the records of the same seeds played directly;
#   - replay.sh playing a seed again from its provenance line, also one
#     limited by positions and one played with a network path holding a
#     space;
#   - seeds read as decimal numbers by every script, anything else refused;
#   - seeds of games: checked by task.sh, replayed byte for byte, merged and
#     expanded into the records of the same seeds played directly;
#   - parallel.sh on this machine (`--sshlogin :`), then merge.sh: the same
#     records, byte for byte at one thread, and a second run that plays
#     nothing; then the same through ssh to an sshd of this test on loopback.
# Writes a JUnit report; a part whose programs are missing (or, for Slurm,
# that does not run as root) is reported skipped with the reason.
#
#   tests/datagen/many_machines_test.sh ENGINE REPORT
set -uo pipefail

if (($# != 2)); then
    echo "usage: $0 ENGINE REPORT" >&2
    exit 2
fi
ENGINE="$(realpath "$1")" REPORT="$(realpath -m "$2")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# Jobs are submitted from the repository's root, as docs/training.md says.
cd "$ROOT" || exit 2
DATAGEN="$ROOT/scripts/datagen"
SEEDS=(7 8 9)
ARGS=(games 4 nodes 300 openingnodes 300 hash 2)

WORK="$(mktemp -d)"
# munged requires its socket's folder to be searchable by everyone.
chmod 755 "$WORK"

# wait_for, stop_cluster and the one-node Slurm cluster.
source "$ROOT/tests/lib/slurm_cluster.sh"
# run_case, fail and the JUnit report.
source "$ROOT/tests/lib/junit_cases.sh"
cleanup() {
    stop_cluster
    rm -rf "$WORK"
}
junit_cases datagen-many-machines datagen

# One record per line, sorted: the records of a file regardless of the order
# the threads wrote them in.
sorted_records() { od -An -v -tx1 -w32 "$1" | LC_ALL=C sort; }

# The seeds played directly, one thread: the reference of every case.
direct() {
    mkdir -p "$WORK/direct"
    local seed
    for seed in "${SEEDS[@]}"; do
        "$ENGINE" datagen "$WORK/direct/$seed.bin" seed "$seed" threads 1 "${ARGS[@]}" > /dev/null 2>&1 ||
            { echo "datagen of seed $seed failed" >&2; exit 1; }
    done
}

# Every seed's part of MERGED (in seed order) holds the records of its
# direct run; with EXACT, in the same order too.
check_merged() {
    local merged="$1" exact="$2" offset=0 seed size part="$WORK/part.bin"
    for seed in "${SEEDS[@]}"; do
        size="$(stat -c %s "$WORK/direct/$seed.bin")"
        tail -c +$((offset + 1)) "$merged" | head -c "$size" > "$part"
        if [[ "$exact" == 1 ]]; then
            cmp -s "$part" "$WORK/direct/$seed.bin" || { fail "seed $seed differs from its direct run"; return 1; }
        else
            diff -q <(sorted_records "$part") <(sorted_records "$WORK/direct/$seed.bin") > /dev/null ||
                { fail "seed $seed: records differ from its direct run"; return 1; }
        fi
        offset=$((offset + size))
    done
    (($(stat -c %s "$merged") == offset)) || { fail "merged file has $(stat -c %s "$merged") bytes, expected $offset"; return 1; }
}

# --- merge.sh on a fixture of random records.
fixture_seed() { # DIR SEED RECORDS: a finished seed as task.sh leaves it
    local dir="$1" seed="$2" n="$3"
    mkdir -p "$dir/runs"
    head -c $((n * 32)) /dev/urandom > "$dir/data-$seed.bin"
    printf '%s\t%s\t%s\t%s\t1\tengine\t-\thost\tgames %s\n' "$seed" 1 "$n" $((n * 32)) 1 > "$dir/runs/$seed.tsv"
}
merge_fixture() {
    local d="$WORK/fixture" out="$WORK/fixture-out/merged.bin" log="$WORK/merge.log"
    fixture_seed "$d" 10 3
    fixture_seed "$d" 9 2
    fixture_seed "$d" 2 1
    head -c 64 /dev/urandom > "$d/data-11.bin" # killed: no line
    head -c 64 /dev/urandom > "$d/data-13.bin.part" # under way
    head -c 96 /dev/urandom > "$d/data-12.bin.killed-20260101000000"

    "$DATAGEN/merge.sh" "$d" "$out" > "$log" 2>&1 || { fail "merge failed: $(tail -n 2 "$log")"; return 1; }
    cmp -s "$out" <(cat "$d/data-2.bin" "$d/data-9.bin" "$d/data-10.bin") || { fail "not the seeds in numeric order"; return 1; }
    [[ "$(cut -f1 "$out.tsv" | tr '\n' ' ')" == "seed 2 9 10 " ]] || { fail "provenance table: $(cut -f1 "$out.tsv")"; return 1; }
    grep -q "left out.*seeds 11 (data-11.bin), 13 (data-13.bin.part)$" "$log" ||
        { fail "the unfinished seeds are not named: $(cat "$log")"; return 1; }
    grep -q "3 seeds.*6 positions, 192 bytes" "$log" || { fail "totals: $(tail -n 1 "$log")"; return 1; }

    # Each fault on a copy of the fixture: refused, OUT untouched, no temporary left.
    local -a faults=(
        "short file|truncate -s -32 data-9.bin|has 32 bytes, its line says 64"
        "torn record|truncate -s 70 data-9.bin; sed -i 's/\t64\t/\t70\t/' runs/9.tsv|not a whole number"
        "count mismatch|sed -i 's/^9\t1\t2\t/9\t1\t5\t/' runs/9.tsv|5 positions in its line, 2 in"
        "missing data|rm data-10.bin|data-10.bin is missing"
        "line of another seed|sed -i 's/^9\t/8\t/' runs/9.tsv|names seed '8'"
        "malformed line|printf '9\tx\t2\t64\n' > runs/9.tsv|malformed line"
        "two lines of one seed|cp runs/9.tsv runs/009.tsv|seed 9 has two lines"
        "two data files of one seed|cp data-9.bin data-09.bin|seed 9 has two data files"
        "data of the same size, not of the line|h=\$(sha256sum data-9.bin); h=\${h%% *}; sed -i \"s/\$/\t\$h/\" runs/9.tsv; head -c 64 /dev/urandom > data-9.bin|data-9.bin is not the data of its line"
        "games beside records|sed -i 's/\tgames 1$/\tformat games/' runs/9.tsv|one file holds one format"
    )
    local fault name change message
    for fault in "${faults[@]}"; do
        IFS='|' read -r name change message <<<"$fault"
        rm -rf "$WORK/broken" && cp -r "$d" "$WORK/broken"
        (cd "$WORK/broken" && eval "$change")
        printf 'old' > "$WORK/old.bin"
        if "$DATAGEN/merge.sh" "$WORK/broken" "$WORK/old.bin" > "$log" 2>&1; then
            fail "$name: merged anyway"; return 1
        fi
        grep -q -- "$message" "$log" || { fail "$name: $(cat "$log")"; return 1; }
        [[ "$(cat "$WORK/old.bin")" == old && ! -e "$WORK/old.bin.tsv" ]] || { fail "$name: OUT changed"; return 1; }
        compgen -G "$WORK/old.bin*.part-*" > /dev/null && { fail "$name: temporary file left"; return 1; }
    done
    # A folder as OUT: refused, and nothing is written into it.
    mkdir -p "$WORK/out-folder"
    if "$DATAGEN/merge.sh" "$d" "$WORK/out-folder" > "$log" 2>&1; then
        fail "a folder as OUT: merged into it: $(ls "$WORK/out-folder")"; return 1
    fi
    grep -q "is a folder" "$log" && [[ -z "$(ls -A "$WORK/out-folder")" ]] ||
        { fail "a folder as OUT: $(cat "$log")"; return 1; }
    return 0
}

# --- A one-node Slurm cluster.
slurm_array() {
    why="$(slurm_unavailable)" && return 77
    local c="$WORK/slurm"
    mkdir -p "$c/data"
    start_cluster "$c" 4 || { fail "the cluster did not come up"; return 1; }

    local array
    array="$(sbatch --parsable --array=0-2 --cpus-per-task=2 --output="$c/array-%A_%a.out" \
        scripts/datagen/slurm.sbatch "$ENGINE" "$c/data" "${SEEDS[0]}" "${ARGS[@]}")" ||
        { fail "sbatch of the array failed"; return 1; }
    array="${array%%;*}"
    JOBS+=("$array")
    # The merge job, waited for (sbatch --wait ends with the job's status).
    wait_for timeout 120 sbatch --parsable --wait --dependency=afterok:"$array" --kill-on-invalid-dep=yes \
        --output="$c/merge.out" scripts/datagen/merge.sh "$c/data" "$c/merged.bin" > "$c/merge.id"
    local status=$?
    JOBS+=("$(head -n 1 "$c/merge.id" | cut -d';' -f1)")
    if ((status != 0)); then
        cat "$c"/array-*.out "$c/merge.out" >&2 2> /dev/null
        fail "the merge job did not end well (status $status)"; return 1
    fi

    grep -q "merged 3 seeds" "$c/merge.out" || { fail "merge job: $(tail -n 2 "$c/merge.out")"; return 1; }
    check_merged "$c/merged.bin" 0 || return 1
    # Threads came from the allocation; the host is the node.
    local seed
    for seed in "${SEEDS[@]}"; do
        grep -q $'\t'"$(hostname)"$'\t'".* threads 2"$'\t' "$c/data/runs/$seed.tsv" ||
            { fail "provenance of seed $seed: $(cat "$c/data/runs/$seed.tsv")"; return 1; }
    done
    stop_cluster
    return 0
}

# --- GNU parallel on this machine.
parallel_local() {
    command -v parallel > /dev/null || { why="GNU parallel not found (apt-get install parallel)"; return 77; }
    # A space in the folder: the words must reach the hosts quoted.
    local d="$WORK/parallel data" log="$WORK/parallel.log"
    THREADS=1 wait_for "$DATAGEN/parallel.sh" --sshlogin 2/: -- "$ENGINE" "$d" "${SEEDS[0]}" "${SEEDS[-1]}" "${ARGS[@]}" \
        > "$log" 2>&1 || { fail "parallel.sh: $(tail -n 3 "$log")"; return 1; }
    "$DATAGEN/merge.sh" "$d" "$WORK/parallel.bin" > /dev/null || { fail "merge failed"; return 1; }
    check_merged "$WORK/parallel.bin" 1 || return 1
    [[ "$(wc -l < "$d/parallel.joblog")" == 4 ]] || { fail "job log: $(cat "$d/parallel.joblog")"; return 1; }

    # Run again: every seed is done, nothing is played or changed.
    local before
    before="$(sha256sum "$d"/data-*.bin)"
    wait_for "$DATAGEN/parallel.sh" --sshlogin : -- "$ENGINE" "$d" "${SEEDS[0]}" "${SEEDS[-1]}" "${ARGS[@]}" > "$log" 2>&1 ||
        { fail "second run: $(tail -n 3 "$log")"; return 1; }
    [[ "$(grep -c ': done (' "$log")" == 3 && "$(sha256sum "$d"/data-*.bin)" == "$before" ]] ||
        { fail "second run played again: $(cat "$log")"; return 1; }
}

# --- A seed played again from its provenance line.
replay_seed() {
    local d="$WORK/replay" log="$WORK/replay.log" seed="${SEEDS[1]}"
    # As local.sh runs a seed: limited in time (no count of games), here on
    # two threads; the replay plays the games it counted, on one.
    "$DATAGEN/task.sh" "$ENGINE" "$d" "$seed" nodes 300 openingnodes 300 hash 2 threads 2 seconds 1 > /dev/null ||
        { fail "task.sh failed"; return 1; }
    "$DATAGEN/replay.sh" "$ENGINE" "$d" "$seed" "$WORK/replayed.bin" > "$log" 2>&1 ||
        { fail "replay: $(cat "$log")"; return 1; }
    grep -q "the same records" "$log" || { fail "replay: $(cat "$log")"; return 1; }

    # A folder without its lines, from a ledger of several seeds' lines:
    # the seed's own line is found, its byte count checked.
    local bare="$WORK/replay-bare" ledger="$WORK/ledger.tsv"
    mkdir -p "$bare"
    { printf '%s\t1\t1\t32\t0\t-\t-\th\tnodes 300\n' $((seed + 1)); cat "$d/runs/$seed.tsv"; } > "$ledger"
    LEDGER="$ledger" "$DATAGEN/replay.sh" "$ENGINE" "$bare" "$seed" > "$log" 2>&1 ||
        { fail "replay from a ledger: $(cat "$log")"; return 1; }
    grep -q "replayed $(cut -f3 "$d/runs/$seed.tsv") positions" "$log" || { fail "ledger replay: $(cat "$log")"; return 1; }
    if LEDGER="$ledger" "$DATAGEN/replay.sh" "$ENGINE" "$bare" $((seed + 2)) > "$log" 2>&1 || ! grep -q "no line in" "$log"; then
        fail "a seed missing from the ledger was accepted: $(cat "$log")"; return 1
    fi

    local other="$WORK/other-engine"
    cp "$ENGINE" "$other" && printf 'x' >> "$other"
    if "$DATAGEN/replay.sh" "$other" "$d" "$seed" > "$log" 2>&1 || ! grep -q "not the engine of this run" "$log"; then
        fail "another engine was accepted: $(cat "$log")"; return 1
    fi
    # A program this machine cannot run named as the recorded one, another
    # program of its build playing: the recorded one's hash decides.
    LINE_ENGINE="$ENGINE" "$DATAGEN/replay.sh" "$other" "$d" "$seed" > "$log" 2>&1 && grep -q "the same records" "$log" ||
        { fail "replay by another program of the build: $(cat "$log")"; return 1; }
    if LINE_ENGINE="$other" "$DATAGEN/replay.sh" "$ENGINE" "$d" "$seed" > "$log" 2>&1 || ! grep -q "not the engine of this run" "$log"; then
        fail "a recorded program of another hash was accepted: $(cat "$log")"; return 1
    fi
    # One record changed in the stored file.
    local byte
    byte="$(od -An -tu1 -j24 -N1 "$d/data-$seed.bin")"
    printf "\\x$(printf %02x $((byte ^ 1)))" | dd of="$d/data-$seed.bin" bs=1 seek=24 conv=notrunc status=none
    if "$DATAGEN/replay.sh" "$ENGINE" "$d" "$seed" > "$log" 2>&1 || ! grep -q "records differ" "$log"; then
        fail "a changed record went unnoticed: $(cat "$log")"; return 1
    fi
}

# --- Seeds are decimal numbers in every script: 007 is seed 7, 010 is ten,
# and anything else is refused with the usage line.
seeds_are_decimal() {
    local d="$WORK/decimal" log="$WORK/decimal.log" quick=(nodes 300 openingnodes 300 hash 2)
    "$DATAGEN/task.sh" "$ENGINE" "$d" 007 games 1 "${quick[@]}" > "$log" 2>&1 || { fail "task.sh 007: $(cat "$log")"; return 1; }
    [[ -f "$d/runs/7.tsv" && -f "$d/data-7.bin" && "$(cut -f1 "$d/runs/7.tsv")" == 7 ]] ||
        { fail "seed 007 is not seed 7: $(ls "$d" "$d/runs")"; return 1; }
    "$DATAGEN/task.sh" "$ENGINE" "$d" 7 games 1 "${quick[@]}" > "$log" 2>&1 && grep -q "seed 7: done" "$log" ||
        { fail "seed 7 after 007 is played again: $(cat "$log")"; return 1; }
    UNTIL=0 "$DATAGEN/local.sh" "$ENGINE" "$d" 09 010 60 games 1 "${quick[@]}" > "$log" 2>&1 ||
        { fail "local.sh 09 010: $(cat "$log")"; return 1; }
    [[ "$(ls "$d/runs" | sort -n | tr '\n' ' ')" == "7.tsv 9.tsv 10.tsv " ]] ||
        { fail "local.sh 09 010 played other seeds: $(ls "$d/runs")"; return 1; }

    local stub="$WORK/stub-task.sh"
    printf '#!/bin/sh\necho "seed $3"\n' > "$stub" && chmod +x "$stub"
    [[ "$(SLURM_ARRAY_TASK_ID=1 DATAGEN_TASK="$stub" "$DATAGEN/slurm.sbatch" "$ENGINE" "$d" 010 2> /dev/null | tail -n 1)" == "seed 11" ]] ||
        { fail "slurm.sbatch base 010, task 1 is not seed 11"; return 1; }

    local bad command
    for bad in x 1e3 -1 0x10 1234567890123456789 ""; do
        local -a commands=(
            "task.sh|$ENGINE|$d|$bad"
            "local.sh|$ENGINE|$d|$bad|12|60"
            "local.sh|$ENGINE|$d|1|$bad|60"
            "parallel.sh|$ENGINE|$d|1|$bad"
            "slurm.sbatch|$ENGINE|$d|$bad"
            "replay.sh|$ENGINE|$d|$bad"
        )
        for command in "${commands[@]}"; do
            local -a words
            IFS='|' read -r -a words <<<"$command"
            ((${#words[@]} < 4)) && words+=("")
            SLURM_ARRAY_TASK_ID=0 DATAGEN_TASK="$stub" "$DATAGEN/${words[0]}" "${words[@]:1}" > "$log" 2>&1
            local status=$?
            ((status == 2)) && grep -q "usage:" "$log" ||
                { fail "${words[0]} with seed '$bad': status $status: $(cat "$log")"; return 1; }
        done
    done
    [[ "$(ls "$d/runs" | wc -l)" == 3 ]] || { fail "a refused seed was played: $(ls "$d/runs")"; return 1; }
}

# --- A provenance line replays: a network path with a space, and a seed
# limited by positions on three threads, replayed on one.
provenance_replays() {
    local d="$WORK/provenance" log="$WORK/provenance.log" nets="$WORK/my nets" seed=21
    mkdir -p "$nets"
    cp "$ROOT/networks/round3.nnue" "$nets/r3.nnue"
    "$DATAGEN/task.sh" "$ENGINE" "$d" "$seed" nodes 300 openingnodes 300 hash 2 network "$nets/r3.nnue" \
        positions 150 threads 3 > "$log" 2>&1 || { fail "task.sh: $(cat "$log")"; return 1; }
    grep -q "network '$nets/r3.nnue' positions 150" "$d/runs/$seed.tsv" ||
        { fail "the arguments are not quoted: $(cat "$d/runs/$seed.tsv")"; return 1; }
    [[ "$(cut -f10 "$d/runs/$seed.tsv")" == "$(sha256sum "$d/data-$seed.bin" | cut -c1-64)" ]] ||
        { fail "no data hash in the line: $(cat "$d/runs/$seed.tsv")"; return 1; }
    THREADS=1 "$DATAGEN/replay.sh" "$ENGINE" "$d" "$seed" > "$log" 2>&1 && grep -q "the same records" "$log" ||
        { fail "replay: $(cat "$log")"; return 1; }
    # An argument that would break the line is refused.
    if "$DATAGEN/task.sh" "$ENGINE" "$d" 22 network $'a\tb' > "$log" 2>&1 || ! grep -q "usage:" "$log"; then
        fail "a tab in an argument was accepted: $(cat "$log")"; return 1
    fi
}

# --- Seeds of games through the scripts: checked when written, replayed
# byte for byte, merged, and expanded into the records of the same seeds.
games_format() {
    local d="$WORK/games" log="$WORK/games.log" seed="${SEEDS[1]}"
    for s in "${SEEDS[@]}"; do
        "$DATAGEN/task.sh" "$ENGINE" "$d" "$s" format games threads 2 "${ARGS[@]}" > "$log" 2>&1 ||
            { fail "task.sh seed $s: $(cat "$log")"; return 1; }
    done
    THREADS=3 "$DATAGEN/replay.sh" "$ENGINE" "$d" "$seed" > "$log" 2>&1 && grep -q "the same games" "$log" ||
        { fail "replay: $(cat "$log")"; return 1; }
    LEDGER="$d/runs/$seed.tsv" "$DATAGEN/replay.sh" "$ENGINE" "$WORK/no-folder" "$seed" > "$log" 2>&1 &&
        grep -q "the data of the line's hash" "$log" || { fail "replay from the line alone: $(cat "$log")"; return 1; }
    "$DATAGEN/merge.sh" "$d" "$WORK/games.bin" > "$log" 2>&1 && grep -q "merged 3 seeds .* of games" "$log" ||
        { fail "merge: $(cat "$log")"; return 1; }
    "$ENGINE" expand "$WORK/games.bin" "$WORK/games-records.bin" > "$log" 2>&1 || { fail "expand: $(cat "$log")"; return 1; }
    check_merged "$WORK/games-records.bin" 1 || return 1

    # An engine whose file ends in a torn game: the seed gets no line.
    local torn="$WORK/torn-engine"
    printf '#!/bin/sh\n"%s" "$@"; s=$?\n[ "$1" = datagen ] && printf VGm1x >> "$2"\nexit $s\n' "$ENGINE" > "$torn"
    chmod +x "$torn"
    if "$DATAGEN/task.sh" "$torn" "$d" 30 format games "${ARGS[@]}" > "$log" 2>&1 || ! grep -q "do not read back whole" "$log" ||
        [[ -e "$d/runs/30.tsv" ]]; then
        fail "a torn file of games got its line: $(cat "$log")"; return 1
    fi
}

# --- local.sh interrupted as Ctrl-C does it: the whole process group gets
# SIGINT. The seed under way ends cleanly and the loop starts no other.
local_interrupted() {
    local d="$WORK/local" log="$WORK/local.log" pid status
    # With job control the loop gets a process group of its own and, as at a
    # terminal, does not ignore SIGINT, as a script's background jobs do.
    # When this test was itself started with SIGINT ignored (in the
    # background of a script or a CI runner), the loop would inherit that,
    # and bash cannot trap a signal ignored at its start: env gives it the
    # default action back, as a terminal's shell does.
    set -m
    env --default-signal=INT "$DATAGEN/local.sh" "$ENGINE" "$d" 1 3 60 nodes 300 openingnodes 300 hash 2 > "$log" 2>&1 &
    pid=$!
    set +m
    for _ in $(seq 100); do [[ -s "$d/data-1.bin.part" ]] && break; sleep 0.1; done
    kill -INT -- "-$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2> /dev/null; then
        kill -TERM -- "-$pid"
        fail "local.sh went on after Ctrl-C: $(cat "$log")"; return 1
    fi
    wait "$pid"
    status=$?
    ((status == 130)) || { fail "local.sh ended with status $status: $(cat "$log")"; return 1; }
    [[ -f "$d/runs/1.tsv" && ! -e "$d/data-2.bin.part" && ! -e "$d/runs/2.tsv" ]] ||
        { fail "seeds after the interrupted one were started: $(ls "$d" "$d/runs")"; return 1; }
}

# --- GNU parallel through ssh, to an sshd of this test on loopback.
parallel_ssh() {
    local p
    for p in parallel ssh ssh-keygen /usr/sbin/sshd python3; do
        command -v "$p" > /dev/null || { why="$p not found (apt-get install parallel openssh-client openssh-server)"; return 77; }
    done
    ((EUID == 0)) || { why="the test's sshd logs in as root"; return 77; }
    local s="$WORK/ssh" port
    mkdir -p "$s"
    port="$(python3 -c 'import socket; x = socket.socket(); x.bind(("127.0.0.1", 0)); print(x.getsockname()[1])')"
    ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$s/user_key" ||
        { fail "ssh-keygen failed"; return 1; }
    cp "$s/user_key.pub" "$s/authorized_keys"
    cat > "$s/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $s/host_key
PidFile $s/sshd.pid
AuthorizedKeysFile $s/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
    # sshd's privilege separation folder, which its service makes at start.
    mkdir -p /run/sshd
    /usr/sbin/sshd -D -e -f "$s/sshd_config" > "$s/sshd.log" 2>&1 &
    DAEMONS+=($!)
    local ssh="ssh -F /dev/null -i $s/user_key -p $port -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
    local up=0
    for _ in $(seq 50); do
        timeout 5 $ssh 127.0.0.1 true 2> /dev/null && { up=1; break; }
        sleep 0.1
    done
    ((up)) || { fail "sshd did not answer: $(tail -n 3 "$s/sshd.log")"; return 1; }

    local d="$WORK/ssh data" log="$WORK/ssh.log"
    wait_for "$DATAGEN/parallel.sh" --ssh "$ssh" --sshlogin 2/127.0.0.1 -- "$ENGINE" "$d" "${SEEDS[0]}" "${SEEDS[-1]}" \
        "${ARGS[@]}" > "$log" 2>&1 || { fail "parallel.sh over ssh: $(tail -n 3 "$log")"; return 1; }
    "$DATAGEN/merge.sh" "$d" "$WORK/ssh.bin" > /dev/null || { fail "merge failed"; return 1; }
    check_merged "$WORK/ssh.bin" 1 || return 1
    [[ "$(awk -F'\t' 'NR > 1 { print $2 }' "$d/parallel.joblog" | sort -u)" == 127.0.0.1 ]] ||
        { fail "not run through ssh: $(cat "$d/parallel.joblog")"; return 1; }
    stop_cluster
}

direct
run_case merge_fixture
run_case replay_seed
run_case seeds_are_decimal
run_case provenance_replays
run_case games_format
run_case local_interrupted
run_case slurm_array
run_case parallel_local
run_case parallel_ssh
