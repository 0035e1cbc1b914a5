#!/usr/bin/env bash
# The tests a Mac runs, in one command: installs what is missing (Homebrew formulae, the page's
# npm packages), builds the test build for this Mac's own architecture and runs the portable tests
# and the Mac-only tests, against the system's ditto, xattr and NSAppleScript; then builds the
# universal release as users get it and checks what it links and its self-check
# (scripts/suites/check-mac-release.sh). Both builds link libarchive and brotli built from their
# pinned sources (HARMOLOOM_BUNDLED_DEPS), kept in build/deps-sources. Nothing outside the tests'
# temporary folders is touched; the end to end against /Library is scripts/suites/mac-e2e.sh.
#
#   scripts/test-mac.sh [BUILD_DIR [RELEASE_BUILD_DIR]]     (default build/macos-test build/macos-release)
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(uname -s)" = Darwin ] || { echo "test-mac: this is for macOS; on Linux run scripts/test-all.sh" >&2; exit 1; }
build=${1:-build/macos-test}
release=${2:-build/macos-release}

command -v brew >/dev/null || { echo "test-mac: Homebrew is needed for the build's tools and the tests' libraries" >&2; exit 1; }
# Tools and build-time libraries by formula (nlohmann-json: headers only; googletest: the tests;
# p7zip: the tests make Deflate64 archives with its 7z; librsvg: the application icon is drawn from
# its SVG at build time); cmake and node count as present wherever they come from. Nothing of these
# is linked into the application.
formulae=(ninja pkg-config nlohmann-json googletest p7zip librsvg)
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

sources="$PWD/build/deps-sources"
mkdir -p "$sources"
echo "build: $build (test build, $(uname -m) only)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARMOLOOM_TEST_BUILD=ON \
      -DHARMOLOOM_UNIVERSAL=OFF -DHARMOLOOM_SANITIZE=OFF -DCMAKE_PREFIX_PATH="$(brew --prefix)" \
      -DHARMOLOOM_BUNDLED_DEPS=ON -DHARMOLOOM_DEPS_SOURCES="$sources" >/dev/null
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
echo "=== the universal release"
HARMOLOOM_DEPS_SOURCES="$sources" scripts/suites/check-mac-release.sh "$release" || failed+=("release")
echo
((${#failed[@]} == 0)) || { echo "test-mac: failed: ${failed[*]}"; exit 1; }
echo "test-mac: portable and Mac-only tests and the universal release passed"
