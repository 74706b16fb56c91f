#!/usr/bin/env bash
# The Debian package of a build, installed into a scratch root:
#   tests/package/package_test.sh BUILD
# packages BUILD's programs with scripts/package-deb.sh (which fails on any
# lintian error), installs the package with dpkg into an empty root and
# checks what a user gets: the version the programs report, the installed
# programs' bench fingerprint, and a manual page that renders without a
# warning and describes every option the programs list.
# Exit status 77 (skipped) without dpkg-deb, lintian or man.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$1"
for tool in dpkg-deb dpkg-shlibdeps lintian man; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool missing (scripts/install-packages.sh package)"; exit 77; }
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An option it does not know is a usage error, never the folder to write.
status=0
(cd "$WORK" && SKIP_INSTALL=1 "$ROOT/scripts/package-deb.sh" --build-dir "$BUILD" --help 2> /dev/null) || status=$?
[[ $status -eq 2 && ! -e "$WORK/--help" ]] || fail "package-deb.sh --help: status $status, not a usage error"

SKIP_INSTALL=1 "$ROOT/scripts/package-deb.sh" --build-dir "$BUILD" "$WORK/out"
VERSION="$(echo uci | "$BUILD/veltrane" | sed -n 's/^id name Veltrane //p')"
debs=("$WORK"/out/veltrane_"$VERSION"-*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "no single veltrane_$VERSION-*_amd64.deb in $(ls "$WORK/out")"
DEB="${debs[0]}"
dpkg-deb -f "$DEB" Depends | grep -q 'libfathom1' || fail "Depends lacks the probing library: $(dpkg-deb -f "$DEB" Depends)"

# An empty root with a dpkg database of its own; its dependencies are this
# machine's libraries, so they are not checked there.
R="$WORK/root"
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates"
touch "$R/var/lib/dpkg/status"
dpkg --root="$R" --log=/dev/null --force-depends --force-not-root --force-script-chrootless -i "$DEB"
dpkg --root="$R" -s veltrane | grep -q '^Status: install ok installed' || fail "dpkg does not list veltrane as installed"
for f in copyright changelog.Debian.gz README.md.gz; do
    [[ -f "$R/usr/share/doc/veltrane/$f" ]] || fail "no /usr/share/doc/veltrane/$f"
done

# The AVX-512 program runs where the processor has AVX-512.
PROGRAMS=(veltrane veltrane-popcnt veltrane-pext)
grep -q ' avx512bw' /proc/cpuinfo && grep -q ' avx512f' /proc/cpuinfo && PROGRAMS+=(veltrane-avx512)
for p in "${PROGRAMS[@]}"; do
    line="$("$R/usr/games/$p" bench 9 1 16 2>&1 | grep '^OVERALL:')" || fail "$p bench printed no total"
    [[ "$(awk '{print $2}' <<<"$line")" == 456414 ]] || fail "$p bench 9 1 16: $line, expected 456414 nodes"
done

# The page of each program (links to the first) renders cleanly.
for p in veltrane veltrane-popcnt veltrane-pext veltrane-avx512; do
    page="$R/usr/share/man/man6/$p.6.gz"
    [[ -e "$page" ]] || fail "no manual page $page"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$WORK/$p.txt" 2> "$WORK/$p.err" || fail "man -l $page failed"
    [[ ! -s "$WORK/$p.err" ]] || fail "man -l $p.6.gz warns: $(cat "$WORK/$p.err")"
done
# It names the version the programs report (the sources write it once).
gzip -dc "$R/usr/share/man/man6/veltrane.6.gz" | head -n 1 | grep -qF " \"Veltrane $VERSION\" " ||
    fail "manual page's .TH line does not name Veltrane $VERSION"
text="$(col -b < "$WORK/veltrane.txt")"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "COMMAND-LINE MODES" FILES "EXIT STATUS"; do
    grep -q "^$section\$" <<<"$text" || fail "manual page has no section $section"
done
for mode in bench evalbook evalnet datagen; do
    grep -q "^ *$mode " <<<"$text" || fail "manual page does not describe the mode $mode"
done
while read -r option; do
    grep -q -F "$option (" <<<"$text" || fail "manual page does not describe the option '$option'"
done < <(echo uci | "$R/usr/games/veltrane" | sed -n 's/^option name \(.*\) type .*/\1/p')
echo "package $(basename "$DEB") installs and runs"
