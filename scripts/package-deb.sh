#!/usr/bin/env bash
# Debian package of the four x86-64 programs:
#   scripts/package-deb.sh DIR                       profile-guided build, then package
#   scripts/package-deb.sh --build-dir BUILD DIR     package the programs already in BUILD
# writes DIR/veltrane_VERSION-REVISION_amd64.deb: the programs in /usr/games
# (the default network embedded, as built), the manual page veltrane(6), the
# README and docs/ in /usr/share/doc/veltrane with the Debian changelog and
# copyright (scripts/debian/). VERSION is the one the programs report to
# `uci`, REVISION the Debian revision of scripts/debian/changelog's first
# entry, whose version must be VERSION-REVISION. Then lintian checks the
# package; any error fails the script.
#
# Environment: JOBS (parallel jobs); BUILD_DIR (where the profile-guided
# build goes, default <repo>/build-deb); SKIP_INSTALL=1 to install no
# missing packages (scripts/install-packages.sh package).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { echo "usage: $0 [--build-dir BUILD] DIR" >&2; exit 2; }
BUILD=""
if [[ "${1:-}" == --build-dir ]]; then
    [[ $# -ge 2 ]] || usage
    BUILD="$2"
    shift 2
fi
# A folder named like an option (--help) is a mistake, not a place to build.
[[ $# -eq 1 && "$1" != -* ]] || usage
OUT="$1"
PROGRAMS=(veltrane veltrane-popcnt veltrane-pext veltrane-avx512)

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$ROOT/scripts/install-packages.sh" package

if [[ -z "$BUILD" ]]; then
    BUILD="${BUILD_DIR:-$ROOT/build-deb}"
    # The programs only (the build keeps these settings), with the linker
    # hardening Debian builds its packages with; the code is the same.
    export LDFLAGS="${LDFLAGS:--Wl,-z,relro -Wl,-z,now}"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_TESTS=OFF -DVELTRANE_TOOLS=OFF > /dev/null
    "$ROOT/scripts/pgo-build.sh" "$BUILD"
fi
for p in "${PROGRAMS[@]}"; do
    [[ -x "$BUILD/$p" ]] || { echo "no program $BUILD/$p" >&2; exit 1; }
done

VERSION="$(echo uci | "$BUILD/veltrane" | sed -n 's/^id name Veltrane \([0-9][0-9.]*\)$/\1/p')"
[[ -n "$VERSION" ]] || { echo "$BUILD/veltrane reports no version" >&2; exit 1; }
CHANGELOG="$ROOT/scripts/debian/changelog"
FULL="$(dpkg-parsechangelog -l "$CHANGELOG" -S Version)"
if [[ "${FULL%-*}" != "$VERSION" ]]; then
    echo "the programs report $VERSION, but $CHANGELOG begins with $FULL: add an entry" >&2
    exit 1
fi
# The manual page names no version of its own: it gets the programs'.
grep -q '^\.TH VELTRANE 6 .* "Veltrane" ' "$ROOT/docs/veltrane.6" ||
    { echo "docs/veltrane.6 has no .TH line naming \"Veltrane\"" >&2; exit 1; }
# Every date in the package is that of the changelog entry: the same
# sources give the same package.
export SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$CHANGELOG" -S Timestamp)"

STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
PKG="$STAGE/veltrane"
DOC="$PKG/usr/share/doc/veltrane"
MAN="$PKG/usr/share/man/man6"
umask 022
mkdir -p "$PKG/DEBIAN" "$PKG/usr/games" "$DOC/docs" "$MAN"

for p in "${PROGRAMS[@]}"; do
    install -m 0755 "$BUILD/$p" "$PKG/usr/games/$p"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$PKG/usr/games/$p"
done

# One manual page for the four programs.
sed "1s/ \"Veltrane\" / \"Veltrane $VERSION\" /" "$ROOT/docs/veltrane.6" | gzip -9n > "$MAN/veltrane.6.gz"
ln -s veltrane.6.gz "$MAN/veltrane-popcnt.6.gz"
ln -s veltrane.6.gz "$MAN/veltrane-pext.6.gz"
ln -s veltrane.6.gz "$MAN/veltrane-avx512.6.gz"

# Documents, compressed above 4 kB as Debian's policy asks (pictures
# are compressed already).
install -m 0644 "$ROOT/README.md" "$DOC/README.md"
for f in "$ROOT"/docs/*.md "$ROOT"/docs/*.png; do install -m 0644 "$f" "$DOC/docs/"; done
find "$DOC" -type f ! -name '*.png' -size +4k -exec gzip -9n {} +
gzip -9n < "$CHANGELOG" > "$DOC/changelog.Debian.gz"
install -m 0644 "$ROOT/scripts/debian/copyright" "$DOC/copyright"

# The shared libraries' packages (the probing library, the C++ runtime).
mkdir -p "$STAGE/debian"
printf 'Source: veltrane\n\nPackage: veltrane\nArchitecture: amd64\n' > "$STAGE/debian/control"
DEPENDS="$(cd "$STAGE" && dpkg-shlibdeps -O "${PROGRAMS[@]/#/veltrane/usr/games/}" | sed -n 's/^shlibs:Depends=//p')"

cat > "$PKG/DEBIAN/control" <<EOF
Package: veltrane
Version: $FULL
Architecture: amd64
Maintainer: Veltrane developers <developers@veltrane.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$PKG" | cut -f 1)
Depends: $DEPENDS
Section: games
Priority: optional
Description: UCI chess engine with an embedded evaluation network
 Veltrane plays standard chess and Chess960 through the Universal Chess
 Interface protocol, for chess GUIs and tournament managers. It searches on
 any number of threads, probes Syzygy endgame tablebases and can play at a
 limited strength. Its strongest play is the evaluation network built into
 the programs (option UseNetwork); by default it uses its hand-written
 evaluation.
 .
 Four programs, identical in play: veltrane-avx512 for processors with
 AVX-512, veltrane-pext for processors with fast BMI2, veltrane-popcnt for
 processors with POPCNT, veltrane for any x86-64 processor.
EOF
(cd "$PKG" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$PKG/DEBIAN/md5sums"
chmod 0644 "$PKG/DEBIAN/control" "$PKG/DEBIAN/md5sums"
find "$PKG" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$OUT"
DEB="$OUT/veltrane_${FULL}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$PKG" "$DEB"
lintian --fail-on error "$DEB"
echo "$DEB"
