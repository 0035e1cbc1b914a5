#!/usr/bin/env bash
# The tests a Mac runs, in one command: installs what is missing (Homebrew formulae, the page's
# npm packages), builds the test build for this Mac's own architecture and runs the portable tests
# and the Mac-only tests, against the system's ditto, xattr and NSAppleScript. Nothing outside the
# tests' temporary folders is touched; the end to end against /Library is scripts/suites/mac-e2e.sh.
#
#   scripts/test-mac.sh [BUILD_DIR]     (default build/macos-test)
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(uname -s)" = Darwin ] || { echo "test-mac: this is for macOS; on Linux run scripts/test-all.sh" >&2; exit 1; }
build=${1:-build/macos-test}

command -v brew >/dev/null || { echo "test-mac: Homebrew is needed for the libraries the build links" >&2; exit 1; }
# Libraries and tools by formula (p7zip: the tests make Deflate64 archives with its 7z; librsvg: the
# application icon is drawn from its SVG at build time); cmake and node count as present wherever
# they come from.
formulae=(ninja pkg-config brotli libarchive nlohmann-json googletest p7zip librsvg)
command -v cmake >/dev/null || formulae+=(cmake)
command -v npm >/dev/null || formulae+=(node)
missing=()
for f in "${formulae[@]}"; do
  brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
done
if ((${#missing[@]})); then
  echo "test-mac: installing with Homebrew: ${missing[*]}"
  brew install "${missing[@]}"
else
  echo "test-mac: Homebrew formulae present"
fi
if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  echo "test-mac: npm ci in ui"
  (cd ui && npm ci --no-audit --no-fund)
fi

# libarchive is keg-only in Homebrew (macOS has an older one without headers): name its prefix.
prefix="$(brew --prefix libarchive);$(brew --prefix)"
echo "build: $build (test build, $(uname -m) only)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARMOLOOM_TEST_BUILD=ON \
      -DHARMOLOOM_UNIVERSAL=OFF -DHARMOLOOM_SANITIZE=OFF -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build"
build=$(cd "$build" && pwd)

failed=()
for label in portable macos; do
  echo
  echo "=== ctest -L $label"
  ctest --test-dir "$build" -L "$label" --output-on-failure \
        --output-junit "$build/Testing/$label.xml" || failed+=("$label")
done
echo
((${#failed[@]} == 0)) || { echo "test-mac: failed: ${failed[*]}"; exit 1; }
echo "test-mac: portable and Mac-only tests passed"
