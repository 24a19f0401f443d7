#!/usr/bin/env bash
# Runs the shared DBF peer benchmark with Ledra as more columns (shared and exclusive mode; in
# exclusive mode also with every text read by AsString, one new string per value; and the raw
# table-file loop), side by side with the peers in the same run.
#   bench/peers/run.sh [options of the harness's run.sh, e.g. -w "w2 w4" -r 3 -p "shapelib"]
# Builds the release engine first; the harness is copied to build/bench-peers (the original is
# read-only) and its own setup.sh installs the peers when they are missing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SRC=${BENCH_PEERS:-$ROOT/../shared/bench-peers}
WORK=$ROOT/build/bench-peers
cmake --preset release -DLEDRA_GUI=OFF -DLEDRA_TESTS=OFF -DLEDRA_BENCH=OFF >/dev/null
cmake --build --preset release --target ledra_engine
rm -rf "$WORK/src"; mkdir -p "$WORK"; cp -r "$SRC" "$WORK/src"; chmod -R u+w "$WORK/src"
cp "$ROOT/bench/peers/ledra.cpp" "$WORK/src/ledra.cpp"
cat >>"$WORK/src/peers.tsv" <<'TSV'
ledra       N  native  env LEDRA_MODE=shared build/ledra
ledra-excl  N  native  env LEDRA_MODE=exclusive build/ledra
ledra-excl-copy  N  native  env LEDRA_MODE=exclusive LEDRA_TEXT=copy build/ledra
ledra-raw   N  native  env LEDRA_MODE=shared LEDRA_W2=raw build/ledra
TSV
cd "$WORK/src"
# The peers this comparison needs (the harness's own setup also wants Debian's nodejs, which may
# clash with a node already on the machine).
"$ROOT/scripts/ensure-packages.sh" build-essential pkg-config libshp-dev libxbase64-dev time hyperfine
export LEDRA_BUILD=$ROOT/build/release LEDRA_SRC=$ROOT
export LEDRA_LIBS="-lledra_engine $(pkg-config --libs icu-i18n icu-uc)"
DATA=${DATA:-$WORK/data} ./run.sh "$@"
