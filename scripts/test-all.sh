#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every suite: native unit tests, the
# page's rule and browser tests, and the end-to-end tests of the real window.
#
# Suites run two at a time (HARMOLOOM_TEST_JOBS): on two cores a suite that builds goes well beside
# one that mostly waits on a window or a browser. Each suite's output is kept and printed whole
# when it ends, with its time; a table of the times closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Several trees build the same sources (the clone, the vendor payload's): the compiler cache serves
# them when paths inside the checkout are hashed relative to it and the build folder is not hashed.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

started=$SECONDS
scripts/setup.sh --tests
echo "setup: $((SECONDS - started)) s"
echo "build: debug (AddressSanitizer + UBSan)"
build_started=$SECONDS
cmake --preset debug >/dev/null
cmake --build --preset debug
echo "build: $((SECONDS - build_started)) s"

names=() commands=()
suite() {
  names+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}

# Longest first, so that the last to end is short; the order is the only schedule.
suite "installer window end to end" tests/e2e/run.sh
suite "self-contained release: libarchive and brotli built in, installs" scripts/suites/check-bundled-deps.sh
suite "vendor payload with Deflate64 entries, end to end" scripts/suites/check-vendor-payload.sh
suite "another maker's installer (Widget by Acme, VST3 and AU) by the documented steps" scripts/suites/check-maker-build.sh
suite "fuzzing (short)" scripts/fuzz.sh 15
suite "fast suites from a clone at an unusual path" scripts/suites/check-clone-anywhere.sh
suite "the Apple build compiles for macOS 11, every source" scripts/suites/check-macos-build.sh
suite "page in a browser" bash -c 'cd ui && npm run --silent test:browser'
suite "native unit tests" ctest --preset debug
suite "page type check" bash -c 'cd ui && npm run --silent check'
suite "page rules" bash -c 'cd ui && npm test --silent'
suite "page runs in Safari 14: its scripts parse as ES2021, its styles" node ui/scripts/check-safari14.mjs build/debug/ui/build
suite "benchmark smoke" scripts/suites/bench-smoke.sh
suite "C++ and Objective-C++ formatting" scripts/check-format.sh
suite "CI workflows parse and name what exists" scripts/suites/check-workflows.py
suite "Mac release script with stand-in signing tools; the package's postinstall as root" tests/release-standins/run.sh build/debug

jobs=${HARMOLOOM_TEST_JOBS:-2}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A index_of=()
declare -a began=() took=() result=()
next=0 running=0 failed=0
while ((next < ${#names[@]} || running > 0)); do
  while ((running < jobs && next < ${#names[@]})); do
    echo "--- start: ${names[next]}"
    (eval "${commands[next]}") >"$logs/$next" 2>&1 </dev/null &
    index_of[$!]=$next
    began[next]=$SECONDS
    next=$((next + 1)) running=$((running + 1))
  done
  status=0
  wait -n -p done_pid || status=$?
  i=${index_of[$done_pid]}
  running=$((running - 1))
  took[i]=$((SECONDS - began[i]))
  echo
  echo "=== ${names[i]}"
  cat "$logs/$i"
  if ((status == 0)); then
    result[i]=passed
  else
    result[i]=FAILED failed=$((failed + 1))
  fi
  echo "=== ${names[i]}: ${result[i]} in ${took[i]} s"
done

echo
echo "Suite times (two at a time; setup and the debug build before them):"
for i in "${!names[@]}"; do
  printf '  %5d s  %-7s %s\n' "${took[i]}" "${result[i]}" "${names[i]}"
done
echo "total: $((SECONDS - started)) s"
if ((failed)); then
  for i in "${!names[@]}"; do [[ ${result[i]} == passed ]] || echo "failed suite: ${names[i]}"; done
fi
echo "suites: $((${#names[@]} - failed)) passed, $failed failed"
((failed == 0))
