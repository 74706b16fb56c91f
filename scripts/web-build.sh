#!/usr/bin/env bash
# Builds the engine for the browser and Node with emscripten:
#   scripts/web-build.sh DIR
# DIR gets the WebAssembly modules of cmake/web.cmake (veltrane.js with
# threads and SIMD, the plain and one-thread ones beside it) and the
# analysis page of web/. Serve DIR with `node DIR/serve.js` and open the
# address it prints; `node DIR/veltrane.js` is the engine on standard input
# and output. Installs emscripten (Debian's) when it is missing, fetches the
# tablebase probing library's source from Debian as the cross builds do,
# and builds in build-web/.
#
# Environment: JOBS (parallel jobs, default nproc); BUILD_DIR (default
# <repo>/build-web); WEB_MODULES (modules to build, default all four:
# threads-simd threads-plain single-simd single-plain).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A folder named like an option (--help) is a mistake, not a place to build.
[[ $# -eq 1 && "$1" != -* ]] || { echo "usage: $0 DIR" >&2; exit 2; }
OUT="$1"
JOBS="${JOBS:-$(nproc)}"
BUILD="${BUILD_DIR:-$ROOT/build-web}"
MODULES="${WEB_MODULES:-threads-simd threads-plain single-simd single-plain}"

PACKAGES=(emscripten dpkg-dev cmake make)
source "$ROOT/scripts/lib/install-missing.sh"
install_missing "${PACKAGES[@]}"
# Emscripten's tools load Debian's JavaScript packages (acorn), where a Node
# not installed by Debian does not look.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

mkdir -p "$BUILD"
FATHOM="$("$ROOT/scripts/fathom-source.sh" "$BUILD")"

emcmake cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_FATHOM_SOURCE="$FATHOM" \
    -DVELTRANE_TESTS=OFF -DVELTRANE_TOOLS=OFF -DVELTRANE_WEB_MODULES="${MODULES// /;}" > "$BUILD/configure.log"
cmake --build "$BUILD" -j "$JOBS"

mkdir -p "$OUT/lib"
for f in "$BUILD"/veltrane*.js "$BUILD"/veltrane*.wasm; do cp "$f" "$OUT/"; done

# The page and its two libraries (pinned by web/package-lock.json), copied
# so that it needs nothing from elsewhere once loaded.
WEB="$ROOT/web"
if [[ ! -f "$WEB/node_modules/chessground/package.json" || ! -f "$WEB/node_modules/chess.js/package.json" ]]; then
    (cd "$WEB" && npm ci --no-audit --no-fund)
fi
cp "$WEB"/index.html "$WEB"/app.js "$WEB"/engine.js "$WEB"/engine-worker.js "$WEB"/style.css "$WEB"/serve.js "$OUT/"
CG="$WEB/node_modules/chessground"
cp "$CG/dist/chessground.min.js" "$OUT/lib/chessground.js"
cp "$CG"/assets/chessground.base.css "$CG"/assets/chessground.brown.css "$CG"/assets/chessground.cburnett.css "$OUT/lib/"
cp "$CG/LICENSE" "$OUT/lib/chessground.LICENSE.txt"
cp "$WEB/node_modules/chess.js/dist/esm/chess.js" "$OUT/lib/chess.js"
cp "$WEB/node_modules/chess.js/LICENSE" "$OUT/lib/chess.js.LICENSE.txt"
echo "WebAssembly modules and the page in $OUT: node $OUT/serve.js, then open the address it prints"
