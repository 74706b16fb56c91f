#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says:
#   scripts/check-format.sh          lists the files that differ, status 1
#   scripts/check-format.sh --fix    formats them in place
# Different clang-format versions lay out the same code differently, so the
# check runs with version 14 (Debian's `clang-format`) only; without it the
# script says so and exits 77, which the test run counts as skipped.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        format="$candidate"
        break
    fi
done
if [[ -z "$format" ]]; then
    echo "skipped: clang-format 14 not found (apt-get install clang-format)"
    exit 77
fi
if [[ -d .git ]] || git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests tools \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' | sort)
fi
if [[ "${1:-}" == --fix ]]; then
    "$format" -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
    printf 'not formatted (scripts/check-format.sh --fix):\n' >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "${#files[@]} files formatted"
