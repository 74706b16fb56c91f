#!/usr/bin/env bash
# Installs the packages a task needs that are not installed yet:
#   scripts/install-packages.sh build     compilers, CMake, GoogleTest, the
#                                         tablebase probing library: building
#                                         the programs and running bench
#   scripts/install-packages.sh package   build, and what scripts/package-deb.sh
#                                         needs (dpkg-dev, lintian, man-db)
#   scripts/install-packages.sh test      package, and what scripts/run-all-tests.sh
#                                         needs: the tablebase oracle, numpy, the
#                                         cross compilers, wine and qemu, Slurm,
#                                         munge and GNU parallel, emscripten,
#                                         Node and chromium, and the npm packages
#                                         of the match runner and the page
# Installed packages are left as they are (see scripts/lib/install-missing.sh).
# As root, or through sudo.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { echo "usage: $0 build|package|test" >&2; exit 2; }
[[ $# -eq 1 ]] || usage

BUILD=(build-essential cmake libgtest-dev libfathom-dev)
PACKAGE=("${BUILD[@]}" dpkg-dev lintian man-db)
# fathom (the command-line prober) is the oracle of a tablebase test;
# python3-numpy runs the training pipeline's test. The cross compilers, wine
# and qemu build and run the Windows and aarch64 programs; googletest's
# source is built for them, and dpkg-dev unpacks the probing library's source.
# clang-format (Debian's, version 14) checks the layout of the sources.
# slurm-wlm, munge, parallel and the ssh client and server run the test of
# data generation on many machines (a one-node Slurm cluster, GNU parallel
# here and through ssh on loopback). Emscripten builds the WebAssembly
# modules, which Node runs; chromium runs the analysis page's test.
TEST=("${PACKAGE[@]}" fathom python3-numpy googletest clang-format
      g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu wine64 qemu-user
      slurm-wlm munge parallel openssh-client openssh-server emscripten nodejs chromium)
case "$1" in
    build) PACKAGES=("${BUILD[@]}") ;;
    package) PACKAGES=("${PACKAGE[@]}") ;;
    test) PACKAGES=("${TEST[@]}") ;;
    *) usage ;;
esac

source "$ROOT/scripts/lib/install-missing.sh"
install_missing "${PACKAGES[@]}"

# The match runner's packages (chess.js), pinned by its package-lock.json;
# without Node and npm its test is skipped with a message.
if [[ "$1" == test ]] && command -v npm >/dev/null && [[ ! -d "$ROOT/tools/match/node_modules/chess.js" ]]; then
    (cd "$ROOT/tools/match" && npm ci --no-audit --no-fund)
fi
# The page's libraries and its test's browser driver, pinned by
# web/package-lock.json.
if [[ "$1" == test ]] && command -v npm >/dev/null && [[ ! -d "$ROOT/web/node_modules/puppeteer-core" ]]; then
    (cd "$ROOT/web" && npm ci --no-audit --no-fund)
fi
