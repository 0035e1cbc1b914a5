# Used by the Apple-target compile check: Debian's clang-19 with libc++ (the Mac's C++ library)
# over GNUstep's Foundation and AppKit headers and our declarations of the SDK parts GNUstep lacks
# (tests/macos-sdk-stubs); the flags come from cmake/toolchains/apple-compile-check.cmake.
# shellcheck shell=bash

clang=${CLANG:-clang++-19}
gnustep=/usr/include/GNUstep
gcc_objc=$(ls -d /usr/lib/gcc/*/*/include 2>/dev/null | sort -V | tail -n 1 || true)

# Stops the check named $1 when the compiler or the headers are missing.
require_mac_compiler() {
  command -v "$clang" >/dev/null || { echo "$1: $clang not found (scripts/setup.sh --tests installs it)" >&2; exit 1; }
  [ -d "$gnustep/AppKit" ] || { echo "$1: GNUstep headers missing in $gnustep (scripts/setup.sh --tests installs them)" >&2; exit 1; }
  [ -n "$gcc_objc" ] && [ -f "$gcc_objc/objc/objc.h" ] || { echo "$1: the Objective-C runtime headers (libobjc-*-dev) are missing" >&2; exit 1; }
}

# Runs `compile_job I` (defined by the caller) for each of the $2 jobs, two at a time, and names
# each by `job_source I`; shows each one's diagnostics after it ends, then a count for check $1.
# Fails when any job failed.
run_compile_jobs() {
  local name=$1 count=$2 out failed=0 i j
  out=$(mktemp -d)
  local pids=()
  for ((i = 0; i < count; i++)); do
    compile_job "$i" >"$out/$i" 2>&1 &
    pids[i]=$!
    if ((i % 2 == 1)) || ((i == count - 1)); then
      for ((j = i - i % 2; j <= i; j++)); do
        if wait "${pids[$j]}"; then
          echo "ok      $(job_source "$j")"
        else
          cat "$out/$j"
          echo "FAILED  $(job_source "$j")"
          failed=$((failed + 1))
        fi
      done
    fi
  done
  rm -rf "$out"
  echo "$name: $((count - failed)) passed, $failed failed"
  ((failed == 0))
}
