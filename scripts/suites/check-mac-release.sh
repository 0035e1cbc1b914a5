#!/usr/bin/env bash
# The application as a user's Mac gets it, built and checked on a Mac: the universal release
# (arm64 and x86_64), unsigned, with libarchive and brotli built in from their pinned sources
# (HARMOLOOM_BUNDLED_DEPS; the archives are kept in build/deps-sources, downloaded there once).
# Checked:
#   - otool -L: every library the executable loads is the system's (/usr/lib/, /System/Library/)
#     or an @rpath entry present in Contents/Frameworks;
#   - lipo -archs: both architectures; each one's minimum macOS is the deployment target, and the
#     link itself fails on the linker's warning about an object built for a newer macOS
#     (cmake/link-for-deployment-target.sh);
#   - the application's self-check of its bridge (it opens its window: run it in a desktop session).
#
#   scripts/suites/check-mac-release.sh [BUILD_DIR]     (default build/macos-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/mac-linkage.sh

[ "$(uname -s)" = Darwin ] || { echo "check-mac-release: this is for macOS" >&2; exit 1; }
build=${1:-build/macos-release}
sources=${HARMOLOOM_DEPS_SOURCES:-$PWD/build/deps-sources}
target=11.0
mkdir -p "$sources"

echo "check-mac-release: building the universal release in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARMOLOOM_UNIVERSAL=ON \
      -DCMAKE_OSX_DEPLOYMENT_TARGET="$target" -DHARMOLOOM_BUNDLED_DEPS=ON \
      -DHARMOLOOM_DEPS_SOURCES="$sources" -DHARMOLOOM_TEST_BUILD=OFF -DHARMOLOOM_SANITIZE=OFF >/dev/null
# The executable goes first, so that its link (and the check of the deployment target in it) runs.
app="$build/Harmoloom Installer.app"
exe="$app/Contents/MacOS/Harmoloom Installer"
rm -f "$exe"
cmake --build "$build" --target harmoloom-installer
[ -x "$exe" ] || { echo "check-mac-release: no executable at $exe" >&2; exit 1; }

failed=0
fail() { echo "check-mac-release: FAILED: $*"; failed=1; }

archs=$(lipo -archs "$exe")
echo "check-mac-release: architectures: $archs"
for arch in arm64 x86_64; do
  [[ " $archs " == *" $arch "* ]] || { fail "no $arch slice"; continue; }
  minos=$(otool -arch "$arch" -l "$exe" | awk '/LC_BUILD_VERSION/ {found = 1} found && $1 == "minos" {print $2; exit}')
  [ "$minos" = "$target" ] || fail "the $arch slice asks for macOS ${minos:-?}, not $target"
done

echo "check-mac-release: the libraries it loads (otool -L)"
problems=$(mac_linkage "$app" "$build/linked-libraries.txt") || fail "$problems"
cat "$build/linked-libraries.txt"

echo "check-mac-release: the self-check"
if ! out=$("$exe" --self-test); then
  fail "the self-check exited non-zero: $out"
elif ! grep -q '"selfTest":"passed"' <<<"$out"; then
  fail "the self-check did not say it passed: $out"
else
  echo "$out"
fi

((failed == 0)) && echo "check-mac-release: passed" || { echo "check-mac-release: FAILED"; exit 1; }
