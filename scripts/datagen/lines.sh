# Sourced by the data scripts beside it and by scripts/train-round.sh: how
# a seed and the arguments of a provenance line (runs/SEED.tsv, written by
# task.sh) are read, in one place. It sits among the data scripts because a
# data folder runs a copy of this folder, which must be whole in itself.

# The number a seed stands for, on standard output: a decimal number,
# leading zeros or not (007 and 7 are one seed), of at most 18 digits;
# anything else is refused (status 1) rather than read as octal or as
# another seed's file name.
decimal_seed() {
    [[ "$1" =~ ^[0-9]+$ ]] || return 1
    local digits="${1#"${1%%[!0]*}"}"
    ((${#digits} <= 18)) || return 1
    echo "${digits:-0}"
}

# The words, on one line as a shell reads them back: plain, or in single
# quotes (a line's arguments field).
quote_words() {
    local out="" word
    for word in "$@"; do
        if [[ "$word" =~ ^[A-Za-z0-9_./:=+,@%^-]+$ ]]; then
            out+="$word "
        else
            out+="'${word//\'/\'\\\'\'}' "
        fi
    done
    printf '%s' "${out% }"
}

# The words of a line's arguments field, quoted as quote_words writes them
# (older lines: plain words), into the array words; status 1 when they do
# not read as words. Nothing in them is run.
split_words() {
    words=()
    [[ -n "$1" ]] || return 0
    xargs -r true <<<"$1" 2> /dev/null || return 1
    mapfile -d '' -t words < <(xargs -r printf '%s\0' <<<"$1")
}

# The data format datagen writes with these key-value arguments: the value
# of the last `format`, records when none.
format_of() {
    local format=records i args=("$@")
    for ((i = 0; i + 1 < ${#args[@]}; i += 2)); do [[ "${args[i]}" == format ]] && format="${args[i + 1]}"; done
    echo "$format"
}
