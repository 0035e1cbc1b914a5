#!/usr/bin/env bash
# scripts/release-mac.sh on Linux, with the stand-ins of this folder for the Mac's signing and
# packaging tools, and the package's postinstall run as root in a private mount namespace with the
# debug build's installer as the application's executable:
#   - the stand-ins themselves: a strip after signing fails the verification, the notary service
#     refuses unsigned, ad hoc, non-hardened and untimestamped code, stapler refuses what was never
#     accepted, identities are used only for what they sign;
#   - the unsigned route: everything made, signed ad hoc only, said in one line, the payload's
#     unsigned bundles warned about;
#   - the signed route: the application signed with the hardened runtime and a secure timestamp,
#     the application, the disk image and the package notarized and stapled, the package signed by
#     the installer identity;
#   - a failing step stops the script with the tool's text and makes nothing after it;
#   - the package's postinstall installs, records and exits 0; with a newer version installed it
#     exits non-zero and changes nothing; the uninstall then forgets the package's receipt (the
#     emulation's pkgutil) and no other.
#
#   tests/release-standins/run.sh [DEBUG_BUILD_DIR]     (default build/debug)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=$(cd "${1:-build/debug}" && pwd)
installer="$build/harmoloom-installer"
[[ -x "$installer" ]] || { echo "release stand-ins: no installer at $installer (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 checks=0
fail() { echo "release stand-ins: FAILED: $*"; failed=$((failed + 1)); }
check() { checks=$((checks + 1)); }

# The tools by their names, the keychain's identities and a notary key.
bin="$work/bin"
mkdir -p "$bin" "$work/state"
for tool in codesign xcrun hdiutil pkgbuild productbuild pkgutil lipo strip ditto; do
  ln -s "$repo/tests/release-standins/standin.py" "$bin/$tool"
done
export PATH="$bin:$PATH" STANDIN_STATE="$work/state" STANDIN_REAL_DITTO="$build/emulation/bin/ditto"
app_id="Developer ID Application: Orvellia (TEAM123456)"
installer_id="Developer ID Installer: Orvellia (TEAM123456)"
printf '%s\n' "$app_id" "$installer_id" >"$work/state/identities"
echo known-profile >"$work/state/notary-profiles"
printf 'not a real key\n' >"$work/AuthKey.p8"
chmod 0600 "$work/AuthKey.p8"
signing=(DEVELOPER_ID_APPLICATION="$app_id" DEVELOPER_ID_INSTALLER="$installer_id"
         NOTARY_API_KEY_PATH="$work/AuthKey.p8" NOTARY_API_KEY_ID=KEY123 NOTARY_API_ISSUER=issuer-1)
clean_env=(env -u DEVELOPER_ID_APPLICATION -u DEVELOPER_ID_INSTALLER -u NOTARY_KEYCHAIN_PROFILE
           -u NOTARY_API_KEY_PATH -u NOTARY_API_KEY_ID -u NOTARY_API_ISSUER)

# An application bundle around an executable; a universal one is marked as the stand-in lipo reads.
make_app() {
  local dir=$1 exe=$2 universal=${3:-yes}
  local app="$dir/Harmoloom Installer.app"
  mkdir -p "$app/Contents/MacOS"
  cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Harmoloom Installer</string>
<key>CFBundleIdentifier</key><string>com.Orvellia.HarmoloomInstaller</string>
</dict></plist>
PLIST
  cp "$exe" "$app/Contents/MacOS/Harmoloom Installer"
  [[ $universal == no ]] || setfattr -n user.standin.archs -v "x86_64 arm64" "$app/Contents/MacOS/Harmoloom Installer"
  printf '%s' "$app"
}

# --- the stand-ins ----------------------------------------------------------------------------
echo "release stand-ins: the tools check what the real ones check"
expect_fail() {  # NAME TEXT COMMAND...
  local name=$1 text=$2 out status=0
  shift 2
  check
  out=$("$@" 2>&1) || status=$?
  if ((status == 0)); then fail "$name: succeeded"; elif ! grep -qF -- "$text" <<<"$out"; then
    fail "$name: failed without '$text': $out"
  fi
}
expect_ok() {  # NAME COMMAND...
  local name=$1 out
  shift
  check
  out=$("$@" 2>&1) || fail "$name: $out"
}
small=$(make_app "$work/tools" /bin/true)
cp "$installer" "$work/tools/exe"
expect_ok "signing a file" codesign --sign "$app_id" --options runtime --timestamp "$work/tools/exe"
expect_ok "a signed file verifies" codesign --verify --strict "$work/tools/exe"
expect_fail "signing again without --force" "is already signed" codesign --sign "$app_id" "$work/tools/exe"
strip "$work/tools/exe" 2>/dev/null
expect_fail "a strip after signing" "invalid signature" codesign --verify --strict "$work/tools/exe"
expect_fail "an unknown identity" "no identity found" codesign --sign "Developer ID Application: Someone Else" "$small"
expect_fail "code signed with the installer identity" "cannot be used for signing code" codesign --sign "$installer_id" "$small"
expect_fail "an unsigned bundle" "not signed at all" codesign --verify "$small"
expect_ok "signing a bundle" codesign --sign "$app_id" "$small"
touch "$small/stray"
expect_fail "--strict and a file beside Contents" "unsealed contents" codesign --verify --strict "$small"
rm "$small/stray"
echo changed >>"$small/Contents/Info.plist"
expect_fail "a bundle changed after signing" "sealed resource is missing or invalid" codesign --verify "$small"
notary_case() {  # NAME TEXT CODESIGN-ARGS...
  local name=$1 text=$2
  shift 2
  rm -rf "$work/notary-case" && mkdir "$work/notary-case"
  local app
  app=$(make_app "$work/notary-case" /bin/true)
  ((${#@} == 0)) || codesign "$@" "$app" 2>/dev/null
  ditto -c -k --keepParent "$app" "$work/notary-case/app.zip"
  if [[ -n "$text" ]]; then
    expect_fail "notarizing $name" "$text" xcrun notarytool submit "$work/notary-case/app.zip" --key "$work/AuthKey.p8" --key-id K --issuer I --wait
    expect_fail "stapling $name" "Record not found" xcrun stapler staple "$app"
  else
    expect_ok "notarizing $name" xcrun notarytool submit "$work/notary-case/app.zip" --key "$work/AuthKey.p8" --key-id K --issuer I --wait
    expect_ok "stapling $name" xcrun stapler staple "$app"
    expect_ok "validating $name" xcrun stapler validate "$app"
    expect_ok "a stapled bundle still verifies" codesign --verify --strict "$app"
  fi
}
notary_case "unsigned code" "The signature of the binary is invalid"
notary_case "ad hoc code" "valid Developer ID certificate" --sign -
notary_case "code without the hardened runtime" "hardened runtime" --sign "$app_id" --timestamp
notary_case "code without a secure timestamp" "secure timestamp" --sign "$app_id" --options runtime
notary_case "Developer ID code, hardened and timestamped" "" --sign "$app_id" --options runtime --timestamp
expect_fail "notarizing without credentials" "No authentication credentials" xcrun notarytool submit "$work/notary-case/app.zip" --wait
expect_fail "notarizing with an unknown profile" "No Keychain password item found" xcrun notarytool submit "$work/notary-case/app.zip" --keychain-profile other --wait
mkdir -p "$work/pkgcase/root"
expect_fail "a package signed with the application identity" "Could not find appropriate signing identity" \
  pkgbuild --root "$work/pkgcase/root" --identifier x --version 1 --sign "$app_id" "$work/pkgcase/x.pkg"

# --- the release script -----------------------------------------------------------------------
# The payload as the build makes it (unsigned) and as a maker ships it (each bundle signed).
mkdir -p "$work/signed-payload"
ditto -x -k "$build/payload/payload.zip" "$work/signed-payload"
for bundle in "$work/signed-payload"/*.*; do codesign --sign - "$bundle" 2>/dev/null; done
(cd "$work/signed-payload" && ditto -c -k . "$work/signed-payload.zip")

release() {  # OUT_DIR APP PAYLOAD [VAR=VALUE...]
  local out=$1 app=$2 payload=$3
  shift 3
  "${clean_env[@]}" "$@" scripts/release-mac.sh --app "$app" --payload "$payload" --out "$out"
}

echo "release stand-ins: the unsigned route"
unsigned_app=$(make_app "$work/unsigned-app" "$installer")
check
if ! release "$work/unsigned" "$unsigned_app" "$build/payload/payload.zip" >"$work/unsigned.log" 2>&1; then
  fail "the unsigned route: $(tail -n 5 "$work/unsigned.log")"
else
  [[ $(grep -c "^release-mac: unsigned: " "$work/unsigned.log") == 1 ]] || fail "the unsigned route did not say so in one line"
  grep -q "warning: Harmoloom.vst3 in the payload is not signed" "$work/unsigned.log" || fail "no warning for the payload's unsigned bundles"
  for file in Harmoloom-Installer-1.0.1.zip Harmoloom-Installer-1.0.1.dmg Harmoloom-Installer-1.0.1.pkg; do
    [[ -s "$work/unsigned/$file" ]] || fail "the unsigned route made no $file"
  done
  expect_fail "the unsigned package's signature" "no signature" pkgutil --check-signature "$work/unsigned/Harmoloom-Installer-1.0.1.pkg"
  if grep -q "release-mac: notarizing" "$work/unsigned.log"; then fail "the unsigned route notarized"; fi
  mkdir "$work/unsigned-dmg"
  hdiutil attach -nobrowse -readonly -mountpoint "$work/unsigned-dmg/mnt" "$work/unsigned/Harmoloom-Installer-1.0.1.dmg" >/dev/null
  [[ "$(readlink "$work/unsigned-dmg/mnt/Applications")" == /Applications ]] || fail "the disk image has no link to /Applications"
  expect_ok "the image's application is signed ad hoc" codesign --verify --strict "$work/unsigned-dmg/mnt/Harmoloom Installer.app"
  codesign -d "$work/unsigned-dmg/mnt/Harmoloom Installer.app" 2>&1 | grep -q "Signature=adhoc" || fail "the unsigned application is not signed ad hoc"
fi
sed 's/^/    /' "$work/unsigned.log"

echo "release stand-ins: the signed route"
signed_app=$(make_app "$work/signed-app" "$installer")
check
if ! release "$work/signed" "$signed_app" "$work/signed-payload.zip" "${signing[@]}" >"$work/signed.log" 2>&1; then
  fail "the signed route: $(tail -n 5 "$work/signed.log")"
else
  if grep -q "unsigned\|warning" "$work/signed.log"; then fail "the signed route warned: $(grep "unsigned\|warning" "$work/signed.log")"; fi
  mkdir "$work/signed-zip"
  (cd "$work/signed-zip" && unzip -q "$work/signed/Harmoloom-Installer-1.0.1.zip")
  shipped="$work/signed-zip/Harmoloom Installer.app"
  chmod +x "$shipped/Contents/MacOS/Harmoloom Installer"
  expect_ok "the shipped application verifies" codesign --verify --strict "$shipped"
  shown=$(codesign -d "$shipped" 2>&1)
  for want in "flags=(runtime)" "Authority=$app_id" "Timestamp=secure"; do
    check
    grep -qF "$want" <<<"$shown" || fail "the application's signature lacks $want: $shown"
  done
  expect_ok "the shipped application's ticket" xcrun stapler validate "$shipped"
  expect_ok "the disk image's signature" codesign --verify --strict "$work/signed/Harmoloom-Installer-1.0.1.dmg"
  expect_ok "the disk image's ticket" xcrun stapler validate "$work/signed/Harmoloom-Installer-1.0.1.dmg"
  expect_ok "the package's ticket" xcrun stapler validate "$work/signed/Harmoloom-Installer-1.0.1.pkg"
  check
  pkgutil --check-signature "$work/signed/Harmoloom-Installer-1.0.1.pkg" | grep -qF "1. $installer_id" ||
    fail "the package is not signed by $installer_id"
fi

echo "release stand-ins: a failing step stops the script with its text"
fault_app=$(make_app "$work/fault-app" /bin/true)
flat_app=$(make_app "$work/flat-app" /bin/true no)
while IFS='|' read -r name text app env_args; do
  IFS=';' read -r -a extra <<<"$env_args"
  out="$work/fault-$checks"
  check
  status=0
  log=$(release "$out" "$app" "$work/signed-payload.zip" "${signing[@]}" "${extra[@]}" 2>&1) || status=$?
  if ((status == 0)); then
    fail "$name: the script succeeded"
  elif ! grep -qF -- "$text" <<<"$log"; then
    fail "$name: stopped without '$text': $(tail -n 3 <<<"$log")"
  elif [[ -e "$out/Harmoloom-Installer-1.0.1.pkg" ]]; then
    fail "$name: went on to make the package"
  fi
done <<CASES
an unknown application identity|no identity found|$fault_app|DEVELOPER_ID_APPLICATION=Developer ID Application: Nobody (TEAM000000)
an unknown notary profile|No Keychain password item found|$fault_app|NOTARY_API_KEY_PATH=;NOTARY_KEYCHAIN_PROFILE=nobody
the application identity for the package|Could not find appropriate signing identity|$fault_app|DEVELOPER_ID_INSTALLER=$app_id
an application for one architecture|is not universal|$flat_app|
an API key without its issuer|NOTARY_API_KEY_PATH needs NOTARY_API_KEY_ID and NOTARY_API_ISSUER|$fault_app|NOTARY_API_ISSUER=
CASES
check
status=0
log=$("${clean_env[@]}" scripts/release-mac.sh --app "$fault_app" --out "$work/no-payload" 2>&1) || status=$?
((status != 0)) && grep -q "no payload ZIP" <<<"$log" || fail "an application without its payload was not refused: $log"

# --- the package's postinstall, as Installer runs it ----------------------------------------
echo "release stand-ins: the package's postinstall as root in a private mount namespace"
if [[ -s "$work/unsigned/Harmoloom-Installer-1.0.1.pkg" ]]; then
  pkgutil --expand-full "$work/unsigned/Harmoloom-Installer-1.0.1.pkg" "$work/expanded"
  component="$work/expanded/component.pkg"
  check
  [[ -x "$component/Scripts/postinstall" ]] || fail "the package's postinstall is not executable"
  grep -q '"install-location": "/Applications"' "$component/PackageInfo" || fail "the package does not install into /Applications"
  grep -q '"BundleIsRelocatable": false' "$component/PackageInfo" || fail "the package's application is relocatable"
  root="$work/machine"
  mkdir -p "$root/Applications"
  cp -a "$component/Payload/." "$root/Applications/"
  postinstall() {
    env -u DISPLAY -u WAYLAND_DISPLAY tests/e2e/sandbox.sh --root "$root" --also Applications --also var/log \
      --installer "$component/Scripts/postinstall" -- "$work/unsigned/Harmoloom-Installer-1.0.1.pkg" /Applications / /
  }
  log="$root/var/log/install.log"
  status=0
  postinstall >"$work/postinstall.out" 2>&1 || status=$?
  check
  if ((status != 0)); then
    fail "the postinstall exited with $status: $(cat "$work/postinstall.out" "$log" 2>/dev/null | tail -n 5)"
  else
    grep -q '"step":"done"' "$log" || fail "the install log has no done step: $(tail -n 3 "$log")"
    grep -q "install exited with 0" "$log" || fail "the install log does not give the install's status"
    [[ -f "$root/Library/Application Support/Orvellia/Harmoloom/install-record.json" ]] || fail "the postinstall recorded nothing"
    [[ -d "$root/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3" ]] || fail "the postinstall installed no VST3"
  fi
  # A newer version in place: the install refuses, the postinstall fails, nothing changes.
  plist="$root/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3/Contents/Info.plist"
  if [[ -f "$plist" ]]; then
    sed -i 's/1\.0\.1/9.0.0/g' "$plist"
    snapshot() { (cd "$root" && find Library Users -printf '%p %y %m %s %l\n' | sort && find Library Users -type f -exec sha256sum {} + | sort); }
    before=$(snapshot)
    status=0
    postinstall >"$work/postinstall-newer.out" 2>&1 || status=$?
    check
    if ((status == 0)); then fail "the postinstall over a newer version exited 0"; fi
    grep -q '"errorKind":"newerInstalled"' "$log" || fail "the install log does not say a newer version is installed: $(tail -n 3 "$log")"
    [[ "$(snapshot)" == "$before" ]] || fail "the refused postinstall changed the machine: $(diff <(echo "$before") <(snapshot) | head -n 5)"
  fi
  # An uninstall forgets the package's receipt, which Installer wrote, and no other.
  receipts="$root/private/var/db/receipts"
  mkdir -p "$receipts"
  for id in com.Orvellia.HarmoloomInstaller.pkg com.Other.Tool.pkg; do
    printf '<plist/>\n' >"$receipts/$id.plist"
    printf 'bom\n' >"$receipts/$id.bom"
  done
  check
  if ! env -u DISPLAY -u WAYLAND_DISPLAY tests/e2e/sandbox.sh --root "$root" \
         --installer "$root/Applications/Harmoloom Installer.app/Contents/MacOS/Harmoloom Installer" -- uninstall \
         >"$work/uninstall.out" 2>&1; then
    fail "the uninstall failed: $(tail -n 3 "$work/uninstall.out")"
  else
    [[ ! -e "$root/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3" ]] || fail "the uninstall left the VST3"
    [[ ! -e "$receipts/com.Orvellia.HarmoloomInstaller.pkg.plist" && ! -e "$receipts/com.Orvellia.HarmoloomInstaller.pkg.bom" ]] ||
      fail "the uninstall kept the package's receipt"
    [[ -e "$receipts/com.Other.Tool.pkg.plist" ]] || fail "the uninstall forgot another package's receipt"
  fi
  sed 's/^/    /' "$log" | cut -c1-200
else
  fail "no unsigned package to take the postinstall from"
fi

echo "release stand-ins: $((checks - failed)) passed, $failed failed"
((failed == 0))
