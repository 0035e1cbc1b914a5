#!/usr/bin/env bash
# A vendor's own payload as a Mac may write it, end to end: the sample payload with a CLAP bundle
# beside its three, archived again by 7z with every entry Deflate64 (the AppleDouble companions
# included), passes the build's check, is embedded, and its installer installs it inside a private
# mount namespace, companions applied as attributes, all four formats through the command line
# and through the window (installed, verified, repaired, removed); an encrypted archive and a
# damaged one stop the build naming the entry; a payload of AAX alone, installed only for this
# user, sets up the library folder alone and says so.
#
# Needs the debug build (its packed sample payload). The vendor build shares the debug preset's
# settings, so that a compiler cache serves it.
set -euo pipefail
cd "$(dirname "$0")/../.."

sample=build/debug/payload/payload.zip
[[ -f "$sample" ]] || { echo "vendor payload: build the debug preset first ($sample is missing)" >&2; exit 1; }
work="$PWD/build/vendor-payload"
tree="$PWD/build/vendor-deflate64"
rm -rf "$work"
mkdir -p "$work/src" "$work/root"

echo "vendor payload: the sample archived again by 7z with Deflate64"
bsdtar -xf "$sample" -C "$work/src"
# A fourth format beside the sample's three: every format the installer knows, in one payload.
cp -a "$work/src/Harmoloom.vst3" "$work/src/Harmoloom.clap"
cp -a "$work/src/._Harmoloom.vst3" "$work/src/._Harmoloom.clap"
mapfile -t items < <(cd "$work/src" && ls -A)
(cd "$work/src" && 7z a -tzip -mm=Deflate64 -bd -y "$work/deflate64.zip" -- "${items[@]}" >/dev/null)
(cd "$work/src" && 7z a -tzip -mm=Deflate64 -pSecret -mem=ZipCrypto -bd -y "$work/encrypted.zip" -- "${items[@]}" >/dev/null)
python3 - "$work/deflate64.zip" "$work/damaged.zip" <<'EOF'
# Flips one byte in the middle of the largest entry's data.
import struct, sys, zipfile
data = bytearray(open(sys.argv[1], 'rb').read())
info = max(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.compress_size)
name_length, extra_length = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
data[info.header_offset + 30 + name_length + extra_length + info.compress_size // 2] ^= 0x55
open(sys.argv[2], 'wb').write(data)
EOF
damaged_entry=$(python3 -c 'import sys, zipfile; print(max(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.compress_size).filename)' "$work/deflate64.zip")

configure() {
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARMOLOOM_SANITIZE=ON -DHARMOLOOM_TEST_BUILD=ON \
    -DHARMOLOOM_PAYLOAD_ZIP="$1" >/dev/null
}

failed=0
refused() {
  local zip=$1 expected=$2 out
  configure "$zip"
  if out=$(cmake --build "$tree" --target payload_zip 2>&1); then
    echo "vendor payload: FAILED: $(basename "$zip") was accepted"; failed=1
  elif grep -qF -- "$expected" <<<"$out"; then
    echo "vendor payload: $(basename "$zip") refused: $expected"
  else
    echo "vendor payload: FAILED: $(basename "$zip") refused without \"$expected\":"; echo "$out" | tail -n 5; failed=1
  fi
}
refused "$work/encrypted.zip" "is encrypted"
refused "$work/damaged.zip" "entry '$damaged_entry' cannot be read: ZIP Deflate64 data is damaged"

echo "vendor payload: building the installer with the Deflate64 payload"
configure "$work/deflate64.zip"
cmake --build "$tree" --target harmoloom-installer emulation_tools >/dev/null

# The unpacking tool of that build gives back the tree 7z was given, companions as attributes.
echo "vendor payload: unpacking it with the build's own tool"
"$tree/emulation/bin/ditto" -xk "$tree/payload/payload.zip" "$work/unpacked"
if ! diff -r -x '._*' -x __MACOSX "$work/src" "$work/unpacked" >/dev/null; then
  echo "vendor payload: FAILED: the unpacked tree differs from the archived one"; failed=1
fi
for bundle in Harmoloom.vst3 Harmoloom.component Harmoloom.aaxplugin Harmoloom.clap; do
  # The bundle flag travels in the folder's companion, a Deflate64 entry like every other.
  getfattr --absolute-names -n user.com.apple.FinderInfo "$work/unpacked/$bundle" >/dev/null 2>&1 ||
    { echo "vendor payload: FAILED: $bundle lacks the Finder info of its companion"; failed=1; }
done

# Every format through the command line, as root in a private mount namespace: installed into
# its folder, verified, found changed and repaired by installing again, removed.
echo "vendor payload: installing, verifying, repairing and removing its four formats without a window"
box="$work/root"
mkdir -p "$box/Library" "$box/Users/tester" "$box/private/tmp"
cli() { tests/e2e/sandbox.sh --root "$box" --installer "$tree/harmoloom-installer" -- "$@"; }
cli_failed() { echo "vendor payload: FAILED: $1"; failed=1; }
placed=("Library/Audio/Plug-Ins/VST3/Harmoloom.vst3" "Library/Audio/Plug-Ins/Components/Harmoloom.component"
  "Library/Application Support/Avid/Audio/Plug-Ins/Harmoloom.aaxplugin" "Library/Audio/Plug-Ins/CLAP/Harmoloom.clap")
# Its bundles' Info.plist entries are Deflate64 too, which the installer cannot inflate itself: the
# version comes from the build's list, so that the window can say Update, Reinstall or Downgrade.
version=$("$tree/harmoloom-installer" --version | awk '{print $NF}')
out=$(cli status --json 2>&1) || true
grep -qF "\"payloadVersion\":\"$version\",\"record\"" <<<"$out" || cli_failed "status does not say the payload's version $version: $out"
if ! out=$(cli install --json 2>&1); then cli_failed "install: $out"; fi
grep -qF '"formats":["vst3","au","aax","clap"]' <<<"$out" || cli_failed "install did not start with the four formats: $out"
for p in "${placed[@]}"; do [[ -f "$box/$p/Contents/MacOS/Harmoloom" ]] || cli_failed "$p was not installed"; done
cli verify >/dev/null 2>&1 || cli_failed "verify after the install"
echo changed >>"$box/${placed[3]}/Contents/MacOS/Harmoloom"
if out=$(cli verify 2>&1); then cli_failed "verify passed a changed CLAP bundle"; fi
cli install >/dev/null 2>&1 || cli_failed "the repair"
cli verify >/dev/null 2>&1 || cli_failed "verify after the repair"
cli uninstall >/dev/null 2>&1 || cli_failed "uninstall"
for p in "${placed[@]}"; do [[ ! -e "$box/$p" ]] || cli_failed "$p was not removed"; done

# Installed for real through the window, as the end-to-end suite installs the sample payload; then
# one installation through the window installed, its CLAP bundle changed and repaired (the menu
# naming it), verified, and all four removed; and the tallest menu (Advanced, the folder warning,
# every note) within 700 pixels with its four formats, nothing cut.
echo "vendor payload: installing, repairing and removing it through the window"
# Its screenshots go apart from the end-to-end suite's, which run beside it and have the same names.
HARMOLOOM_INSTALLER="$tree/harmoloom-installer" E2E_ARTIFACTS="$PWD/artifacts/vendor-payload" \
  E2E_NODE_ARGS="--test-name-pattern=(Default.view.offers|installed.as.packed|repair.and.uninstall.from.the.window|tallest.view.fits)" \
  tests/e2e/run.sh >"$work/e2e.log" 2>&1 ||
  { echo "vendor payload: FAILED: through the window:"; tail -n 30 "$work/e2e.log"; failed=1; }
grep -E "^# (pass|fail)" "$work/e2e.log" || true

# A payload of AAX alone installed only for this user, by a user without administrator rights:
# AAX goes for all users alone, so no format is chosen, the sound library folder alone is set up,
# and nothing reads as a plug-in installed.
echo "vendor payload: a payload of AAX alone, only for this user: the library folder alone, said so"
mkdir -p "$work/aax-only"
cp -a "$work/src/Harmoloom.aaxplugin" "$work/src/._Harmoloom.aaxplugin" "$work/aax-only/"
(cd "$work/aax-only" && 7z a -tzip -mm=Deflate64 -bd -y "$work/aax-only.zip" -- Harmoloom.aaxplugin ._Harmoloom.aaxplugin >/dev/null)
configure "$work/aax-only.zip"
cmake --build "$tree" --target harmoloom-installer >/dev/null
user_box="$work/root-user"
mkdir -p "$user_box/private/bin" "$user_box/Users/tester" "$user_box/Users/Shared"
chmod 1777 "$user_box/Users/Shared"
chown 65534:65534 "$user_box/Users/tester"
# From a copy nobody can reach, wherever the checkout lies.
cp "$tree/harmoloom-installer" "$user_box/private/bin/"
printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- /private/bin/harmoloom-installer "$@"\n' >"$user_box/as-nobody"
chmod 755 "$user_box/as-nobody"
as_user() { tests/e2e/sandbox.sh --root "$user_box" --installer "$user_box/as-nobody" -- "$@"; }
user_failed() { echo "vendor payload: FAILED: AAX alone, only for this user: $1"; failed=1; }
# At a terminal (script gives it one), as a user sees it: the start line is a progress line.
if ! out=$(script -q -e -c "tests/e2e/sandbox.sh --root '$user_box' --installer '$user_box/as-nobody' -- install --scope user" /dev/null 2>&1 | tr -d '\r'); then
  user_failed "install: $out"
fi
grep -qxF "Installing Harmoloom $version (no plug-in format: the sound library folder alone)..." <<<"$out" ||
  user_failed "the start does not say that no format is installed: $out"
grep -qxF "No plug-in format was chosen: only the sound library folder was set up." <<<"$out" ||
  user_failed "the end does not say that no format was chosen: $out"
if grep -qF "is installed." <<<"$out"; then user_failed "a plug-in reads as installed: $out"; fi
[[ -d "$user_box/Users/Shared/Orvellia/Harmoloom" ]] || user_failed "the library folder was not made"
found=$(find "$user_box/Library" "$user_box/Users/tester" -name '*.aaxplugin' 2>/dev/null)
[[ -z "$found" ]] || user_failed "a bundle was placed: $found"
if ! out=$(as_user install --scope user --json 2>&1); then user_failed "install --json: $out"; fi
grep -qF '"formats":[]' <<<"$out" || user_failed "install --json does not start with no format: $out"

((failed == 0)) && echo "vendor payload: 6 passed, 0 failed" || { echo "vendor payload: FAILED"; exit 1; }
