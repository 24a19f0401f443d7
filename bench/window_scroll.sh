#!/usr/bin/env bash
# The phone-book window on a big tab1.dbf: first rows, moving the scroll bar to the middle and to
# the end, Ctrl+End (each: the time until the rows there are drawn), and peak resident memory.
#   bench/window_scroll.sh [RECORDS] [WINDOW_SCROLL]   (defaults: 1000000, build/release/bench/window_scroll)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
N=${1:-1000000}
EXE=${2:-$ROOT/build/release/bench/window_scroll}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
python3 "$ROOT/bench/make_phonebook_table.py" "$DIR/tab1.dbf" "$N"
export XDG_RUNTIME_DIR=$DIR/xdg QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat "$DIR/tab1.dbf" > /dev/null   # warm page cache, as on a second start
for run in 1 2 3; do
  echo "run $run:"
  "$EXE" "$DIR" | sed 's/^/  /'
done
