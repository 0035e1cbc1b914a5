#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every suite: native unit tests, the
# page's rule and browser tests, and the end-to-end tests of the real window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
echo "build: debug (AddressSanitizer + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug

passed=0 failed=0 failures=()
suite() {
  local name=$1; shift
  echo
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
}

suite "native unit tests" ctest --preset debug
suite "page rules" bash -c 'cd ui && npm test --silent'
suite "page type check" bash -c 'cd ui && npm run --silent check'
suite "C++ and Objective-C++ formatting" scripts/check-format.sh
suite "fast suites from a clone at an unusual path" scripts/suites/check-clone-anywhere.sh
suite "page in a browser" bash -c 'cd ui && npm run --silent test:browser'
suite "the Apple build compiles for macOS 11, every source" scripts/suites/check-macos-build.sh
suite "Mac-side tests compile" scripts/suites/check-macos-tests.sh
suite "CI workflows parse and name what exists" scripts/suites/check-workflows.py
suite "benchmark smoke" scripts/suites/bench-smoke.sh
suite "fuzzing (short)" scripts/fuzz.sh 15
[ -x tests/e2e/run.sh ] && suite "installer window end to end" tests/e2e/run.sh
suite "vendor payload with Deflate64 entries, end to end" scripts/suites/check-vendor-payload.sh
suite "self-contained release: libarchive and brotli built in, installs" scripts/suites/check-bundled-deps.sh

echo
((failed == 0)) || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
