#!/usr/bin/env bash
# Makes what a maker ships, on a Mac: the universal release application, stripped, signed with a
# Developer ID Application identity and the hardened runtime, notarized and stapled, as a ZIP; a
# disk image with the application and a link to /Applications, itself signed, notarized and
# stapled; and a flat package for management tools, signed with a Developer ID Installer identity,
# notarized and stapled, whose postinstall runs the no-window install as root. Without signing
# identities it still makes all three, unsigned, and says so. Before packing it checks that every
# plug-in bundle in the payload is signed, since nothing checks them once they are installed.
#
#   scripts/release-mac.sh [--build DIR] [--out DIR] [--app APP --payload ZIP] [--info FILE]
#
#   --build DIR    the release build tree (default build/macos-release); built and checked with
#                  scripts/suites/check-mac-release.sh unless --app is given
#   --app APP      an application built already, instead of building one (with --payload, the
#                  payload ZIP it carries)
#   --out DIR      where the three files go (default build/release)
#   --info FILE    the product information the application carries (default installerContent/info.json)
# Any step that fails stops the script with the tool's own text.
#
# The identities and the notary service's credentials come from the environment, never from this
# repository (docs/shipping-mac.md):
#   DEVELOPER_ID_APPLICATION   "Developer ID Application: Company (TEAMID)", signs code and the image
#   DEVELOPER_ID_INSTALLER     "Developer ID Installer: Company (TEAMID)", signs the package
#   NOTARY_KEYCHAIN_PROFILE    a profile stored with `xcrun notarytool store-credentials`, or
#   NOTARY_API_KEY_PATH, NOTARY_API_KEY_ID, NOTARY_API_ISSUER   an App Store Connect API key
# Each tool is taken from PATH, as on a Mac.
set -euo pipefail

# Paths given are taken from the working folder; the defaults lie in the repository.
absolute() { [[ "$1" == /* ]] && printf '%s' "$1" || printf '%s/%s' "$PWD" "$1"; }
build="" out="" app="" payload="" info=""
while (($#)); do
  (($# >= 2)) || { echo "release-mac: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --build) build=$(absolute "$2") ;;
    --out) out=$(absolute "$2") ;;
    --app) app=$(absolute "$2") ;;
    --payload) payload=$(absolute "$2") ;;
    --info) info=$(absolute "$2") ;;
    *) echo "release-mac: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
cd "$(dirname "$0")/.."
build=${build:-$PWD/build/macos-release} out=${out:-$PWD/build/release}
info=${info:-$PWD/installerContent/info.json}

say() { echo "release-mac: $*"; }
die() { echo "release-mac: FAILED: $*" >&2; exit 1; }
# Runs one step; on failure stops with the step's name and the tool's own text.
step() {
  local name=$1 output status=0
  shift
  output=$("$@" 2>&1) || status=$?
  if ((status != 0)); then
    printf '%s\n' "$output" >&2
    die "$name (exit $status)"
  fi
  STEP_OUTPUT=$output
}

[[ -f "$info" ]] || die "no product information at $info"
read_info() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$info" "$1"; }
product=$(read_info product) company=$(read_info company) version=$(read_info version)
[[ "$product$company" =~ ^[A-Za-z0-9]+$ ]] || die "the product and company names in $info must be letters and digits"
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "the version in $info is not numbers with dots: $version"
app_name="$product Installer.app"
# The installer forgets this package's receipt when it uninstalls (package_identifier()).
bundle_id=$(read_info bundleIdentifier)
package_id="${bundle_id:-com.$company.${product}Installer}.pkg"
[[ "$package_id" =~ ^[A-Za-z0-9.-]+$ ]] || die "the bundle identifier in $info is not letters, digits, dots and hyphens"
base="$product-Installer-$version"

# What signs and what notarizes.
app_identity=${DEVELOPER_ID_APPLICATION:-}
installer_identity=${DEVELOPER_ID_INSTALLER:-}
notary=()
if [[ -n "${NOTARY_KEYCHAIN_PROFILE:-}" ]]; then
  notary=(--keychain-profile "$NOTARY_KEYCHAIN_PROFILE")
elif [[ -n "${NOTARY_API_KEY_PATH:-}" ]]; then
  [[ -n "${NOTARY_API_KEY_ID:-}" && -n "${NOTARY_API_ISSUER:-}" ]] ||
    die "NOTARY_API_KEY_PATH needs NOTARY_API_KEY_ID and NOTARY_API_ISSUER"
  notary=(--key "$NOTARY_API_KEY_PATH" --key-id "$NOTARY_API_KEY_ID" --issuer "$NOTARY_API_ISSUER")
fi
if [[ -z "$app_identity" && -z "$installer_identity" ]]; then
  say "unsigned: no DEVELOPER_ID_APPLICATION or DEVELOPER_ID_INSTALLER, so everything is built but signed ad hoc only and not notarized; Gatekeeper refuses such a download on other Macs"
else
  [[ -n "$app_identity" ]] || say "DEVELOPER_ID_APPLICATION is not set: the application and the disk image stay unsigned (ad hoc)"
  [[ -n "$installer_identity" ]] || say "DEVELOPER_ID_INSTALLER is not set: the package stays unsigned"
  ((${#notary[@]})) || say "no notary credentials (NOTARY_KEYCHAIN_PROFILE or NOTARY_API_KEY_PATH): signed, not notarized"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The application.
if [[ -z "$app" ]]; then
  say "building and checking the universal release in $build"
  scripts/suites/check-mac-release.sh "$build"
  app="$build/$app_name"
  payload=${payload:-$build/payload/payload.zip}
fi
[[ -d "$app" ]] || die "no application at $app"
[[ -n "$payload" && -f "$payload" ]] || die "no payload ZIP${payload:+ at $payload}: give --payload with --app"
exe_name=$(basename "$app_name" .app)
[[ -x "$app/Contents/MacOS/$exe_name" ]] || die "no executable at $app/Contents/MacOS/$exe_name"
step "architectures" lipo -archs "$app/Contents/MacOS/$exe_name"
for arch in arm64 x86_64; do
  [[ " $STEP_OUTPUT " == *" $arch "* ]] || die "$app is not universal: lipo -archs gives '$STEP_OUTPUT', no $arch"
done

# The plug-ins inside: the payload is opaque bytes to the notary service and the install removes
# the quarantine attribute, so nothing checks them after this.
say "checking the payload's plug-in bundles are signed"
mkdir "$work/payload"
step "unpacking the payload" ditto -x -k "$payload" "$work/payload"
unsigned=0
for bundle in "$work/payload"/*.vst3 "$work/payload"/*.component "$work/payload"/*.aaxplugin "$work/payload"/*.clap; do
  [[ -e "$bundle" ]] || continue
  if ! why=$(codesign --verify --strict "$bundle" 2>&1); then
    say "warning: $(basename "$bundle") in the payload is not signed ($(tail -n 1 <<<"$why")): sign and notarize plug-ins before packing them"
    unsigned=$((unsigned + 1))
  fi
done
((unsigned == 0)) && say "every plug-in bundle in the payload is signed"

# Strip first: changing a file after signing breaks its signature.
mkdir -p "$work/app" "$out"
step "copying the application" ditto "$app" "$work/app/$app_name"
app="$work/app/$app_name"
step "strip" strip "$app/Contents/MacOS/$exe_name"
if [[ -n "$app_identity" ]]; then
  say "signing the application as $app_identity (hardened runtime, secure timestamp)"
  step "signing the application" codesign --force --options runtime --timestamp --sign "$app_identity" "$app"
else
  step "signing the application ad hoc" codesign --force --sign - "$app"
fi
step "checking the application's signature" codesign --verify --strict --verbose=2 "$app"

notarize() {
  local what=$1
  say "notarizing $(basename "$what")"
  step "notarizing $(basename "$what")" xcrun notarytool submit "$what" "${notary[@]}" --wait
  grep -q "status: Accepted" <<<"$STEP_OUTPUT" || { printf '%s\n' "$STEP_OUTPUT" >&2; die "the notary service did not accept $(basename "$what")"; }
}
signed_and_notarized() { [[ -n "$1" ]] && ((${#notary[@]})); }

if signed_and_notarized "$app_identity"; then
  step "zipping the application for the notary service" ditto -c -k --keepParent "$app" "$work/notarize.zip"
  notarize "$work/notarize.zip"
  step "stapling the application" xcrun stapler staple "$app"
fi
rm -f "$out/$base.zip"
step "zipping the application" ditto -c -k --keepParent "$app" "$out/$base.zip"
say "wrote $out/$base.zip"

# The disk image: the application and a link to /Applications to drag it onto.
mkdir "$work/image"
step "copying into the image" ditto "$app" "$work/image/$app_name"
ln -s /Applications "$work/image/Applications"
step "making the disk image" hdiutil create -volname "$product Installer $version" -srcfolder "$work/image" \
  -ov -format UDZO "$out/$base.dmg"
if [[ -n "$app_identity" ]]; then
  step "signing the disk image" codesign --force --timestamp --sign "$app_identity" "$out/$base.dmg"
  step "checking the disk image's signature" codesign --verify --strict "$out/$base.dmg"
fi
if signed_and_notarized "$app_identity"; then
  notarize "$out/$base.dmg"
  step "stapling the disk image" xcrun stapler staple "$out/$base.dmg"
fi
say "wrote $out/$base.dmg"

# The package: the application into /Applications, not relocatable (Installer would otherwise
# update a copy the user moved, and the postinstall would not find it), then the install.
mkdir -p "$work/pkgroot" "$work/scripts"
step "copying into the package" ditto "$app" "$work/pkgroot/$app_name"
cp packaging/macos/postinstall "$work/scripts/postinstall"
chmod 0755 "$work/scripts/postinstall"
printf '%s\n' "$app_name/Contents/MacOS/$exe_name" >"$work/scripts/installer-path"
cat >"$work/component.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<dict>
		<key>BundleHasStrictIdentifier</key>
		<true/>
		<key>BundleIsRelocatable</key>
		<false/>
		<key>BundleIsVersionChecked</key>
		<false/>
		<key>BundleOverwriteAction</key>
		<string>upgrade</string>
		<key>RootRelativeBundlePath</key>
		<string>$app_name</string>
	</dict>
</array>
</plist>
PLIST
step "making the component package" pkgbuild --root "$work/pkgroot" --component-plist "$work/component.plist" \
  --identifier "$package_id" --version "$version" --install-location /Applications \
  --scripts "$work/scripts" "$work/component.pkg"
product_args=(--package "$work/component.pkg")
[[ -z "$installer_identity" ]] || product_args+=(--sign "$installer_identity" --timestamp)
rm -f "$out/$base.pkg"
step "making the package" productbuild "${product_args[@]}" "$out/$base.pkg"
if signed_and_notarized "$installer_identity"; then
  [[ -n "$app_identity" ]] || die "a package notarizes only with its application signed: set DEVELOPER_ID_APPLICATION too"
  notarize "$out/$base.pkg"
  step "stapling the package" xcrun stapler staple "$out/$base.pkg"
fi
say "wrote $out/$base.pkg ($package_id)"

# What a user's Mac will check of the download.
if [[ -n "$installer_identity" ]]; then
  step "checking the package's signature" pkgutil --check-signature "$out/$base.pkg"
fi
if signed_and_notarized "$app_identity"; then
  shipped=("$out/$base.dmg")
  [[ -z "$installer_identity" ]] || shipped+=("$out/$base.pkg")
  for file in "${shipped[@]}"; do
    step "validating the ticket of $(basename "$file")" xcrun stapler validate "$file"
  done
fi
say "done: $(cd "$out" && pwd)"
