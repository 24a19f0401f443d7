#!/usr/bin/env bash
# Builds the fuzz targets with clang (the `fuzz` preset) and runs one of them on its corpus for a
# short while. New inputs go to a scratch directory, so the checked-in corpus is only read.
#
#   fuzz/run-ci.sh [BUILD_DIR] [SECONDS] [TARGET]     defaults: build/fuzz-ci, 60, filter_fuzz
#
# TARGET is filter_fuzz (expressions), table_fuzz (table file, field values and memos),
# dataset_fuzz (the same through the dataset) or index_fuzz (MDX and NDX images). Exits non-zero
# when the build fails or the target reports a finding (its reproducer is left in
# BUILD_DIR/findings). fuzz/run-long.sh runs them for longer.
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$source_dir/build/fuzz-ci}"
seconds="${2:-60}"
target="${3:-filter_fuzz}"
jobs="${LEDRA_FUZZ_BUILD_JOBS:-2}"

case "$target" in
  filter_fuzz) corpus=filter; dict=filter.dict; limits=() ;;
  # A table image is at most a few kilobytes: a run that allocates far more than that is a finding.
  table_fuzz | dataset_fuzz) corpus=table; dict=table.dict; limits=(-malloc_limit_mb=256 -max_len=65536) ;;
  # An index image of a few pages; the first byte picks MDX or NDX. Each run reaches thousands of
  # coverage features, and the entropic schedule's bookkeeping of them took twice the time of the
  # run itself: the short run schedules inputs the plain way and makes twice as many runs (each
  # checked the same). run-long.sh keeps the entropic schedule.
  index_fuzz) corpus=index; dict=table.dict; limits=(-malloc_limit_mb=256 -max_len=32768 -entropic=0) ;;
  *) echo "run-ci.sh: unknown target $target" >&2; exit 2 ;;
esac

cmake --preset fuzz -S "$source_dir" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target "$target" -j "$jobs"

mkdir -p "$build_dir/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The slowest seed (a 2,000-call expression whose value is 131 MB of text) takes about 5 s under
# the sanitizers: the time limit leaves room for a busy machine and still catches a hang.
"$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  "${limits[@]}" -print_final_stats=1 -dict="$source_dir/fuzz/$dict" \
  -artifact_prefix="$build_dir/findings/$target-" "$scratch" "$source_dir/fuzz/corpus/$corpus"
