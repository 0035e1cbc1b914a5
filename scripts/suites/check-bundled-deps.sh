#!/usr/bin/env bash
# The self-contained release: built with HARMOLOOM_BUNDLED_DEPS=ON from the pinned source archives
# supplied offline (build/deps-sources, which scripts/setup.sh --tests fills), the installer executable
# must take libarchive and brotli from nowhere but itself, and still install. Checked:
#   - the check of the deployment target in the Mac application's link;
#   - a source archive that is not the pinned one stops the configuration, naming the file;
#   - the executable needs neither library (ldd, its own needed entries) and imports none of
#     their functions;
#   - without a window, inside a private mount namespace (tests/e2e/sandbox.sh): install, verify,
#     the installed bundles equal to the payload's, uninstall;
#   - the window's self-check of its bridge under Xvfb (the page's files unpacked by the bundled
#     brotli decoder).
# Only the installer target is built; the compiler cache serves the sources shared with the other
# trees.
#
#   scripts/suites/check-bundled-deps.sh [BUILD_DIR]     (default build/bundled-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

tree=${1:-build/bundled-release}
sources=${HARMOLOOM_DEPS_SOURCES:-$PWD/build/deps-sources}
for f in libarchive-3.6.2.tar.xz brotli-1.0.9.tar.gz; do
  [[ -f "$sources/$f" ]] ||
    { echo "bundled deps: $sources/$f is missing: run scripts/setup.sh --tests (or scripts/lib/fetch-deps-sources.sh $sources)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT
failed=0
fail() { echo "bundled deps: FAILED: $*"; failed=1; }

# The Mac application's link goes through this check; it is plain sh, so its rule is tried here
# with stand-in links: the warning about a newer macOS fails the link, other warnings do not, and
# a failed link keeps its status.
echo "bundled deps: the link check of the deployment target"
newer="ld: warning: object file (libarchive.a(archive_read.o)) was built for newer 'macOS' version (14.0) than being linked (11.0)"
while IFS='|' read -r expected command; do
  status=0
  cmake/link-for-deployment-target.sh sh -c "$command" >/dev/null 2>&1 || status=$?
  [[ $status -eq $expected ]] || fail "the link check gave $status, not $expected, for: $command"
done <<CASES
1|echo "$newer" >&2
1|echo "$newer"
0|echo "ld: warning: ignoring duplicate libraries: '-lz'" >&2
0|true
3|exit 3
CASES

echo "bundled deps: a source archive that is not the pinned one is refused"
mkdir -p "$work/tampered"
cp "$sources/libarchive-3.6.2.tar.xz" "$work/tampered/"
head -c 4096 "$sources/brotli-1.0.9.tar.gz" >"$work/tampered/brotli-1.0.9.tar.gz"
if out=$(cmake -S . -B "$work/tampered-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DHARMOLOOM_BUNDLED_DEPS=ON -DHARMOLOOM_DEPS_SOURCES="$work/tampered" 2>&1); then
  fail "the configuration accepted a truncated brotli archive"
elif ! tr -s ' \n' ' ' <<<"$out" | grep -q "brotli-1.0.9.tar.gz is not brotli 1.0.9 as pinned"; then
  fail "the truncated brotli archive was refused without naming it:"; echo "$out" | tail -n 8
fi

echo "bundled deps: building the release installer in $tree"
started=$SECONDS
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARMOLOOM_BUNDLED_DEPS=ON \
      -DHARMOLOOM_DEPS_SOURCES="$sources" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "bundled deps: FAILED: configuring"; exit 1; }
cmake --build "$tree" --target harmoloom-installer >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; echo "bundled deps: FAILED: building"; exit 1; }
echo "bundled deps: built in $((SECONDS - started)) s"
exe="$tree/harmoloom-installer"
payload="$tree/payload/payload.zip"

# ldd lists everything loaded; on Linux the system's WebKit and font libraries bring their own
# brotli, so brotli is judged by what the executable itself needs and imports.
echo "bundled deps: what the executable links"
ldd "$exe" >"$work/ldd" || fail "ldd failed on $exe"
if grep -i "libarchive" "$work/ldd"; then fail "the executable loads the system's libarchive"; fi
readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
if grep -Ei "^lib(archive|brotli)" "$work/needed"; then fail "the executable needs the system's libarchive or brotli"; fi
nm -D --undefined-only "$exe" | awk '{print $NF}' >"$work/imports"
if grep -E "^(archive_|Brotli)" "$work/imports" | head -n 5; then
  fail "the executable imports libarchive or brotli functions from a shared library"
fi
echo "bundled deps: needs $(paste -sd' ' "$work/needed")"

# The run as a management tool runs it: as root, no display, the machine's folders out of reach.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY tests/e2e/sandbox.sh --root "$work/root" --installer "$exe" -- "$@"
}
mkdir -p "$work/root"
echo "bundled deps: install, verify, uninstall without a window"
if ! run install --json >"$work/install.out" 2>"$work/install.err"; then
  fail "install: $(cat "$work/install.err")"
elif ! tail -n 1 "$work/install.out" | grep -q '"step":"done"'; then
  fail "install did not end with its done step: $(tail -n 1 "$work/install.out")"
fi
run verify >"$work/verify.out" 2>&1 || fail "verify: $(cat "$work/verify.out")"
# The bundles as the payload holds them (its AppleDouble companions become attributes).
mkdir -p "$work/payload"
bsdtar -xf "$payload" -C "$work/payload"
declare -A folder=([vst3]="Library/Audio/Plug-Ins/VST3" [component]="Library/Audio/Plug-Ins/Components"
                   [aaxplugin]="Library/Application Support/Avid/Audio/Plug-Ins")
for bundle in "$work/payload"/*.vst3 "$work/payload"/*.component "$work/payload"/*.aaxplugin; do
  [[ -d "$bundle" ]] || { fail "the payload holds no ${bundle##*.} bundle"; continue; }
  name=$(basename "$bundle")
  installed="$work/root/${folder[${name##*.}]}/$name"
  diff -r -x '._*' "$bundle" "$installed" >/dev/null || fail "$name was not installed as the payload holds it"
done
run uninstall >"$work/uninstall.out" 2>&1 || fail "uninstall: $(cat "$work/uninstall.out")"
for name in "${!folder[@]}"; do
  for left in "$work/root/${folder[$name]}"/*."$name"; do
    [[ ! -e "$left" ]] || fail "uninstall left $left"
  done
done

echo "bundled deps: the window's self-check"
start_display >/dev/null
mkdir -p "$work/self-test"
if ! tests/e2e/sandbox.sh --root "$work/self-test" --installer "$exe" -- --self-test \
       >"$work/self-test.out" 2>"$work/self-test.err"; then
  fail "the self-check: $(cat "$work/self-test.out" "$work/self-test.err" | tail -n 5)"
elif ! grep -q '"selfTest":"passed"' "$work/self-test.out"; then
  fail "the self-check did not say it passed: $(cat "$work/self-test.out")"
else
  cat "$work/self-test.out"
fi

((failed == 0)) && echo "bundled deps: passed" || { echo "bundled deps: FAILED"; exit 1; }
