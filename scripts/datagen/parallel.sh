#!/usr/bin/env bash
# Training data on many machines without a batch system, through GNU
# parallel over ssh: one task.sh per seed, spread over the hosts.
#
#   scripts/datagen/parallel.sh [parallel options --] ENGINE DATADIR FIRST LAST [datagen key value ...]
#
# e.g. scripts/datagen/parallel.sh --sshloginfile hosts -- /shared/veltrane-pext /shared/data 1 400 nodes 5000 games 2000
#
# The hosts share a folder: ENGINE, DATADIR and this script's folder are at
# the same absolute path on every host (an NFS or similar mount), so each
# task writes its seed's files straight into DATADIR and nothing is copied.
# The options before `--` go to parallel as they are: `--sshloginfile FILE`
# (lines like `8/user@host`: eight seeds at once on that host; `:` is this
# machine), `--sshlogin`, `--jobs`, `--retries`. Without them every seed runs
# here, one per processor. THREADS (default 1) sets datagen's threads per
# seed: the games of a seed do not depend on it. Seeds already done are
# skipped, so the same command resumes; parallel's job log is
# DATADIR/parallel.joblog. Exits with the number of seeds that failed (at
# most 101, as parallel does); merge the finished ones with merge.sh.
set -euo pipefail

options=()
for arg in "$@"; do
    if [[ "$arg" == -- ]]; then
        while [[ "$1" != -- ]]; do options+=("$1"); shift; done
        shift
        break
    fi
done
usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: $0 [parallel options --] ENGINE DATADIR FIRST LAST [datagen key value ...]" >&2
    exit 2
}
# decimal_seed, quote_words, split_words, format_of
source "$(dirname "${BASH_SOURCE[0]}")/lines.sh"
(($# >= 4)) || usage
FIRST="$(decimal_seed "$3")" || usage "FIRST must be a decimal seed of at most 18 digits, not '$3'"
LAST="$(decimal_seed "$4")" || usage "LAST must be a decimal seed of at most 18 digits, not '$4'"
ENGINE="$(realpath "$1")" DATADIR="$(realpath -m "$2")"
shift 4
command -v parallel > /dev/null || { echo "GNU parallel is not installed (apt-get install parallel)" >&2; exit 2; }
TASK="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/task.sh"
mkdir -p "$DATADIR"

# -q quotes every word of the command for the remote shell; {} is the seed.
# Each task's own messages go to its log in DATADIR/logs; parallel prints
# task.sh's one-line summary per seed.
seq "$FIRST" "$LAST" | parallel -q --joblog "$DATADIR/parallel.joblog" --line-buffer "${options[@]}" \
    "$TASK" "$ENGINE" "$DATADIR" {} "$@" threads "${THREADS:-1}"
