#!/usr/bin/env bash
# Builds the fuzz targets with clang (the `fuzz` preset) and runs each on its corpus for a short
# while. New inputs go to a scratch directory, so the checked-in corpus is only read.
#
#   fuzz/run-ci.sh [BUILD_DIR] [SECONDS]     defaults: build/fuzz-ci, 60
#
# Exits non-zero when the build fails or a target reports a finding (its reproducer is left in
# BUILD_DIR/findings).
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$source_dir/build/fuzz-ci}"
seconds="${2:-60}"
jobs="${LEDRA_FUZZ_BUILD_JOBS:-2}"

cmake --preset fuzz -S "$source_dir" -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target filter_fuzz -j "$jobs"

mkdir -p "$build_dir/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$build_dir/fuzz/filter_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$source_dir/fuzz/filter.dict" \
  -artifact_prefix="$build_dir/findings/" "$scratch" "$source_dir/fuzz/corpus/filter"
