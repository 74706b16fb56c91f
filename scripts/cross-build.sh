#!/usr/bin/env bash
# Builds the programs of another platform on this Debian x86-64 machine:
#   scripts/cross-build.sh windows DIR   veltrane.exe, veltrane-popcnt.exe, veltrane-pext.exe,
#                                        veltrane-avx512.exe
#   scripts/cross-build.sh aarch64 DIR   veltrane (Linux on 64-bit ARM)
# Installs the compilers it needs, fetches the tablebase probing library's
# source from Debian (apt-get source, with a private package list: the
# system's apt configuration is not touched), builds statically linked
# programs in build-TARGET/ and copies them into DIR.
#
# Environment: JOBS (parallel jobs, default nproc); BUILD_DIR (default
# <repo>/build-TARGET); CROSS_TESTS=1 also builds the unit tests for the
# target (run them with ctest under wine or qemu).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { echo "usage: $0 windows|aarch64 DIR" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
TARGET="$1"
OUT="$2"
JOBS="${JOBS:-$(nproc)}"

case "$TARGET" in
    windows) PACKAGES=(g++-mingw-w64-x86-64-posix dpkg-dev cmake make googletest)
             TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
             PROGRAMS=(veltrane.exe veltrane-popcnt.exe veltrane-pext.exe veltrane-avx512.exe) ;;
    aarch64) PACKAGES=(g++-aarch64-linux-gnu dpkg-dev cmake make googletest)
             TOOLCHAIN="$ROOT/cmake/aarch64-linux-gnu.cmake"
             PROGRAMS=(veltrane) ;;
    *) usage ;;
esac
BUILD="${BUILD_DIR:-$ROOT/build-$TARGET}"
# The tests built for the target run under an emulator.
if [[ "${CROSS_TESTS:-0}" == 1 ]]; then
    case "$TARGET" in windows) PACKAGES+=(wine64) ;; aarch64) PACKAGES+=(qemu-user) ;; esac
fi

source "$ROOT/scripts/lib/install-missing.sh"
install_missing "${PACKAGES[@]}"

mkdir -p "$BUILD"
# The probing library's source, from Debian's fathom source package.
FATHOM="$("$ROOT/scripts/fathom-source.sh" "$BUILD")"

TESTS=OFF; [[ "${CROSS_TESTS:-0}" == 1 ]] && TESTS=ON
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DVELTRANE_FATHOM_SOURCE="$FATHOM" -DVELTRANE_STATIC=ON -DVELTRANE_TOOLS=OFF -DVELTRANE_TESTS="$TESTS"
cmake --build "$BUILD" -j "$JOBS"

mkdir -p "$OUT"
for p in "${PROGRAMS[@]}"; do cp "$BUILD/$p" "$OUT/"; done
# The programs are statically linked and carry the probing library's code:
# its MIT licence goes with them, beside the engine's own.
cp "$ROOT/LICENSE" "$OUT/LICENSE.txt"
cp "$FATHOM/LICENSE" "$OUT/LICENSE-tablebase-probing.txt"
echo "$TARGET programs in $OUT: ${PROGRAMS[*]} (with LICENSE.txt, LICENSE-tablebase-probing.txt)"
