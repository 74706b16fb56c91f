# A one-node Slurm cluster of a test's own, sourced by the tests that submit
# jobs (tests/datagen/many_machines_test.sh, tests/match/slurm_test.sh):
# munged, slurmctld and slurmd of this test only, as root, on loopback and
# two free ports, with state, spool and logs in a folder of the test.
#
# The sourcing test keeps DAEMONS (process ids of what it started, stopped
# in reverse order), JOBS (Slurm job ids, cancelled first) and waiting (the
# command wait_for runs), and calls stop_cluster in its cleanup.
DAEMONS=()
JOBS=()
waiting=""

# A long command runs in the background and is waited for, so that a signal
# reaches the traps at once; the cleanup stops it.
wait_for() {
    "$@" &
    waiting=$!
    wait "$waiting"
    local status=$?
    waiting=""
    return "$status"
}

stop_cluster() {
    [[ -n "$waiting" ]] && kill "$waiting" 2> /dev/null
    if ((${#JOBS[@]})); then
        timeout 10 scancel "${JOBS[@]}" > /dev/null 2>&1 || true
        sleep 1
    fi
    local pid i
    # Reverse order of start (slurmd, slurmctld, then munged).
    for ((i = ${#DAEMONS[@]} - 1; i >= 0; i--)); do
        pid="${DAEMONS[i]}"
        kill "$pid" 2> /dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    DAEMONS=() JOBS=()
}

# Prints why no cluster can be started here and returns 0, or returns 1.
slurm_unavailable() {
    local p
    for p in munged mungekey slurmctld slurmd sbatch sinfo squeue scancel python3; do
        command -v "$p" > /dev/null || { echo "$p not found (apt-get install slurm-wlm munge)"; return 0; }
    done
    ((EUID == 0)) || { echo "slurmd runs jobs only as root"; return 0; }
    return 1
}

# start_cluster DIR CPUS: the cluster, its node with CPUS processors in
# partition "test"; SLURM_CONF names its configuration. Returns 0 once the
# node is idle; otherwise prints the daemons' last lines and returns 1.
start_cluster() {
    local c="$1" cpus="$2" node ports ctld_port slurmd_port
    mkdir -p "$c/state" "$c/spool"
    # munged requires its socket's folder to be searchable by everyone.
    chmod 755 "$c"
    node="$(hostname -s)"
    # Two ports free now on loopback, not Slurm's defaults.
    ports="$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')"
    read -r ctld_port slurmd_port <<<"$ports"

    mungekey --create --keyfile="$c/munge.key" || { echo "mungekey failed" >&2; return 1; }
    munged -F --socket="$c/munge.sock" --key-file="$c/munge.key" --pid-file="$c/munged.pid" \
        --log-file="$c/munged.log" --seed-file="$c/munged.seed" > "$c/munged.out" 2>&1 &
    DAEMONS+=($!)

    # No cgroups: processes are tracked through their parents, tasks are not bound.
    cat > "$c/slurm.conf" <<CONF
ClusterName=veltranetest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$c/munge.sock
StateSaveLocation=$c/state
SlurmdSpoolDir=$c/spool
SlurmctldPidFile=$c/slurmctld.pid
SlurmdPidFile=$c/slurmd.pid
SlurmctldLogFile=$c/slurmctld.log
SlurmdLogFile=$c/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=10 State=UP
CONF
    # Only this cluster's configuration, whatever the environment holds.
    unset $(compgen -e | grep '^SLURM_') 2> /dev/null
    export SLURM_CONF="$c/slurm.conf"
    for _ in $(seq 50); do [[ -S "$c/munge.sock" ]] && break; sleep 0.1; done
    slurmctld -D > "$c/slurmctld.out" 2>&1 &
    DAEMONS+=($!)
    slurmd -D -N "$node" > "$c/slurmd.out" 2>&1 &
    DAEMONS+=($!)
    local state=""
    for _ in $(seq 60); do
        state="$(timeout 5 sinfo -h -n "$node" -o %T 2> /dev/null)"
        [[ "$state" == idle ]] && return 0
        sleep 0.5
    done
    tail -n 5 "$c"/*.log "$c"/*.out >&2
    echo "the cluster did not come up (node state '$state')" >&2
    return 1
}
