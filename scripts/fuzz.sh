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
# Each target is one process on one core: two run side by side (FUZZ_JOBS), each for its full time.
jobs=${FUZZ_JOBS:-2}
fuzz_one() {
  local target=$1 work=build/fuzz/corpus/$1 artifacts=build/fuzz/artifacts/$1/ log=build/fuzz/$1.log
  mkdir -p "$work" "$artifacts"
  if TMPDIR="$PWD/build/fuzz/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target/" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target clean, ${runs:-?} inputs, corpus $(find "$work" -type f | wc -l) files"
  else
    echo "fuzz: $target FAILED; the report (full log in $log):"
    grep -v '^#' "$log" | tail -n 40
    return 1
  fi
}
failed=()
targets=()
for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz_one "$target" >"build/fuzz/$target.summary" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    wait "${pids[$k]}" || failed+=("${batch[$k]}")
    cat "build/fuzz/${batch[$k]}.summary"
  done
done

if ((${#failed[@]})); then
  echo "fuzz: failing targets: ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran clean for ${seconds}s"
