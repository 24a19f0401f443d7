#!/usr/bin/env bash
# How fast the phone book opens a big tab1.dbf: the time from start until the window with its first
# rows has been rendered to a PNG, and the peak resident memory of the process.
#   bench/window_startup.sh [RECORDS] [PHONEBOOK]   (defaults: 1000000, build/release/app/phonebook)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
N=${1:-1000000}
EXE=${2:-$ROOT/build/release/app/phonebook}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cp "$EXE" "$DIR/phonebook"
python3 "$ROOT/bench/make_phonebook_table.py" "$DIR/tab1.dbf" "$N"
export XDG_RUNTIME_DIR=$DIR/xdg QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat "$DIR/tab1.dbf" > /dev/null   # warm page cache, as on a second start
for run in 1 2 3; do
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$DIR/rss" "$DIR/phonebook" --screenshot "$DIR/shot.png"
  end=$(date +%s%N)
  echo "run $run: $N records, first rows rendered after $(( (end - start) / 1000000 )) ms," \
       "peak RSS $(( $(cat "$DIR/rss") / 1024 )) MB"
done
