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

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The probing library's source: Debian's fathom source package, unpacked
# once into the build directory. A private source list and private state
# and cache directories keep this away from the system's configuration.
fathom_source() {
    local apt="$BUILD/apt" dir
    dir="$(find "$apt/source" -maxdepth 3 -name tbprobe.c -path '*/src/*' 2>/dev/null | head -n 1 || true)"
    if [[ -n "$dir" ]]; then dirname "$(dirname "$dir")"; return; fi
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/preferences" "$apt/source"
    local suite
    suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
        > "$apt/sources.list"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                   -o "Dir::Etc::PreferencesParts=$apt/preferences" -o "Dir::State::Lists=$apt/lists"
                   -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
    [[ $(id -u) -eq 0 ]] || options[-1]="APT::Sandbox::User=$(id -un)"
    apt-get "${options[@]}" -qq update >&2
    (cd "$apt/source" && apt-get "${options[@]}" -qq source fathom >&2)
    dir="$(find "$apt/source" -maxdepth 3 -name tbprobe.c -path '*/src/*' | head -n 1)"
    [[ -n "$dir" ]] || { echo "the fathom source package has no src/tbprobe.c" >&2; exit 1; }
    dirname "$(dirname "$dir")"
}
mkdir -p "$BUILD"
FATHOM="$(fathom_source)"

TESTS=OFF; [[ "${CROSS_TESTS:-0}" == 1 ]] && TESTS=ON
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DVELTRANE_FATHOM_SOURCE="$FATHOM" -DVELTRANE_STATIC=ON -DVELTRANE_TOOLS=OFF -DVELTRANE_TESTS="$TESTS"
cmake --build "$BUILD" -j "$JOBS"

mkdir -p "$OUT"
for p in "${PROGRAMS[@]}"; do cp "$BUILD/$p" "$OUT/"; done
echo "$TARGET programs in $OUT: ${PROGRAMS[*]}"
