#!/usr/bin/env bash
# Runs one fuzz target for a long while on a working corpus that grows from run to run. The
# checked-in corpus seeds it and is only read, unless --merge is given: then the inputs that add
# coverage are merged into the checked-in corpus at the end (review them before committing).
#
#   fuzz/run-long.sh [--merge] TARGET [SECONDS] [JOBS]     defaults: 3600 seconds, 1 job
#
# TARGET: filter_fuzz, table_fuzz, dataset_fuzz or index_fuzz. Builds in build/fuzz (the fuzz preset); the
# working corpus is build/fuzz/corpus/TARGET, reproducers of findings go to build/fuzz/findings.
set -euo pipefail
merge=0
if [[ "${1:-}" == "--merge" ]]; then
  merge=1
  shift
fi
target="${1:?usage: run-long.sh [--merge] TARGET [SECONDS] [JOBS]}"
seconds="${2:-3600}"
jobs="${3:-1}"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$source_dir/build/fuzz"

case "$target" in
  filter_fuzz) corpus=filter; dict=filter.dict; limits=() ;;
  table_fuzz | dataset_fuzz) corpus=table; dict=table.dict; limits=(-malloc_limit_mb=256 -max_len=65536) ;;
  index_fuzz) corpus=index; dict=table.dict; limits=(-malloc_limit_mb=256 -max_len=32768) ;;
  *) echo "run-long.sh: unknown target $target" >&2; exit 2 ;;
esac

cmake --preset fuzz -S "$source_dir" >/dev/null
cmake --build "$build_dir" --target "$target" -j "${LEDRA_FUZZ_BUILD_JOBS:-2}"

work="$build_dir/corpus/$target"
mkdir -p "$work" "$build_dir/findings"
seeds="$source_dir/fuzz/corpus/$corpus"
fuzzer="$build_dir/fuzz/$target"
common=(-timeout=30 -rss_limit_mb=2048 "${limits[@]}" -dict="$source_dir/fuzz/$dict")
# Several jobs run as separate processes, each logging to fuzz-N.log in the working directory.
parallel=()
if ((jobs > 1)); then parallel=(-jobs="$jobs" -workers="$jobs"); fi
"$fuzzer" -max_total_time="$seconds" "${parallel[@]}" -print_final_stats=1 \
  "${common[@]}" -artifact_prefix="$build_dir/findings/$target-" "$work" "$seeds"
if [[ "$merge" == 1 ]]; then
  "$fuzzer" -merge=1 "${common[@]}" "$seeds" "$work"
fi
