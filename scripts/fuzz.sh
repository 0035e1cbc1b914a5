#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-19, AddressSanitizer + UBSan) and runs each one for a bounded
# time from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds per target]     default 20 (the test command's short run)
#   scripts/fuzz.sh 3600                     a long run: an hour per target
#
# Inputs found along the way collect in build/fuzz/corpus/<target>/ (kept between runs, so long
# runs build on each other); a failing input is written to build/fuzz/artifacts/<target>/ and its
# report is printed. Exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
echo "fuzz: build (preset fuzz: clang-19, AddressSanitizer + UBSan)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
mkdir -p build/fuzz/tmp
failed=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target/
  log=build/fuzz/$target.log
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  if TMPDIR="$PWD/build/fuzz/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target clean, ${runs:-?} inputs, corpus $(find "$work" -type f | wc -l) files"
  else
    failed+=("$target")
    echo "fuzz: $target FAILED; the report (full log in $log):"
    grep -v '^#' "$log" | tail -n 40
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failing targets: ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran clean for ${seconds}s"
