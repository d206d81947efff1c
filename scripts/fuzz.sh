#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [TARGET|all|replay] [SECONDS]
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) into build-fuzz/fuzz/, then fuzzes
# TARGET (or all of them, one after another) for SECONDS each (default 60), starting from its
# corpus in tests/fuzz/corpus/<target>/; what adds coverage goes to a scratch copy in
# build-fuzz/corpus/<target>/. One line per target: "<target>: N runs, E execs/s, C crashes".
# "replay" runs every kept input once instead (the regression test). A crash, a leak, a timeout
# (over 2 s for one input) or more than 1 GB of memory fails the run, and the input that did it is
# kept in build-fuzz/crashes/<target>/ and named on the line.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
targets=(recovery_log part_record band_table motion_table time_map scan_words exif)
which=${1:-all}
seconds=${2:-60}
case "$which" in
  all|replay) chosen=("${targets[@]}") ;;
  *) [[ " ${targets[*]} " == *" $which "* ]] || { echo "no fuzz target '$which': ${targets[*]}" >&2; exit 2; }
     chosen=("$which") ;;
esac

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVARNEL_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_PYTHON=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
      >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets >/dev/null

asan="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
limits=(-timeout=2 -rss_limit_mb=1024 -malloc_limit_mb=1024)
failed=0
for target in "${chosen[@]}"; do
  binary=build-fuzz/fuzz/$target
  kept=tests/fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  log=build-fuzz/logs/$target.log
  mkdir -p "$crashes" "$(dirname "$log")"
  # A piece's record is JSON, whose parser in Qt has a leak of its own that a suppression names:
  # only full allocation stacks (about 30 times slower) reach that name through Qt's frames.
  unwind=1
  [ "$target" = part_record ] && unwind=0
  export ASAN_OPTIONS="$asan:fast_unwind_on_malloc=$unwind"
  dictionary=()
  [ -f "tests/fuzz/$target.dict" ] && dictionary=(-dict="tests/fuzz/$target.dict")
  if [ "$which" = replay ]; then
    status=0
    "$binary" "${limits[@]}" -runs=0 -print_final_stats=1 -artifact_prefix="$crashes/" "$kept" >"$log" 2>&1 || status=$?
  else
    scratch=build-fuzz/corpus/$target
    mkdir -p "$scratch"
    status=0
    "$binary" "${limits[@]}" "${dictionary[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$scratch" "$kept" >"$log" 2>&1 || status=$?
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  found=$(grep -oE "Test unit written to [^ ]+" "$log" | sed 's/Test unit written to //' || true)
  count=0
  [ -z "$found" ] || count=$(echo "$found" | wc -l)
  line="$target: ${runs:-0} runs, ${rate:-0} execs/s, $count crashes"
  if [ "$status" -ne 0 ]; then
    failed=1
    line="$line (exit $status${found:+; the input: $found}; the log: $log)"
  fi
  echo "$line"
done
exit $failed
