#!/usr/bin/env bash
# Training data as a Slurm job array: one seed per array task.
#
#   sbatch --array=0-99 --cpus-per-task=8 scripts/datagen/slurm.sbatch \
#       ENGINE DATADIR BASE [datagen key value ...]
#
# Task i plays seed BASE + i with task.sh into DATADIR (a folder every node
# sees at the same path, as are ENGINE and this repository's scripts), on as
# many threads as the allocation has processors (SLURM_CPUS_PER_TASK, 1 when
# not given). Seeds already done are skipped, so the same command resumes an
# array that was cancelled or partly failed. The games of a seed do not
# depend on the threads, so nodes of any size give the same data.
#
# Slurm runs a copy of this script, so task.sh (and lines.sh beside it) is
# found through DATAGEN_TASK if set, else beside this script in the folder
# sbatch was started from.
#
#SBATCH --job-name=veltrane-datagen
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

usage() {
    [[ -n "${1:-}" ]] && echo "$1" >&2
    echo "usage: sbatch --array=I-J [--cpus-per-task=N] $0 ENGINE DATADIR BASE [datagen key value ...]" >&2
    exit 2
}
# decimal_seed, from lines.sh: beside this script when it runs in place,
# else beside DATAGEN_TASK or in the folder sbatch was started from.
for lines in "$(dirname "${BASH_SOURCE[0]}")/lines.sh" "$(dirname "${DATAGEN_TASK:-.}")/lines.sh" \
    "${SLURM_SUBMIT_DIR:-.}/scripts/datagen/lines.sh" "${SLURM_SUBMIT_DIR:-.}/lines.sh"; do
    [[ -f "$lines" ]] && break
done
[[ -f "$lines" ]] || { echo "lines.sh not found: set DATAGEN_TASK or submit from the repository's root" >&2; exit 2; }
source "$lines"
(($# >= 3)) || usage
ENGINE="$1" DATADIR="$2"
BASE="$(decimal_seed "$3")" || usage "BASE must be a decimal seed of at most 18 digits, not '$3'"
shift 3
[[ -n "${SLURM_ARRAY_TASK_ID:-}" ]] || { echo "not an array task: submit with sbatch --array" >&2; exit 2; }
[[ "$SLURM_ARRAY_TASK_ID" =~ ^[0-9]+$ ]] || usage "not an array task index: '$SLURM_ARRAY_TASK_ID'"

task="${DATAGEN_TASK:-}"
if [[ -z "$task" ]]; then
    for candidate in "${SLURM_SUBMIT_DIR:-.}/scripts/datagen/task.sh" "${SLURM_SUBMIT_DIR:-.}/task.sh"; do
        [[ -x "$candidate" ]] && { task="$candidate"; break; }
    done
fi
[[ -n "$task" && -x "$task" ]] || {
    echo "task.sh not found: set DATAGEN_TASK or submit from the repository's root" >&2
    exit 2
}

seed=$((BASE + 10#$SLURM_ARRAY_TASK_ID))
echo "array task $SLURM_ARRAY_TASK_ID on $(hostname): seed $seed, ${SLURM_CPUS_PER_TASK:-1} threads"
exec "$task" "$ENGINE" "$DATADIR" "$seed" "$@" threads "${SLURM_CPUS_PER_TASK:-1}"
