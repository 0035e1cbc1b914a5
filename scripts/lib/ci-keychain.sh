#!/usr/bin/env bash
# For the release workflow on a hosted Mac: puts the Developer ID identities from the secrets into
# a keychain of this run only, and the notary service's API key into a file only this user reads;
# `delete` removes both again. Nothing secret is printed or left in the checkout.
#
#   MACOS_CERTIFICATES_P12=... MACOS_CERTIFICATES_PASSWORD=... [NOTARY_API_KEY=...] \
#     scripts/lib/ci-keychain.sh create
#   scripts/lib/ci-keychain.sh delete
#
# MACOS_CERTIFICATES_P12 is the base64 of a .p12 holding the Developer ID Application and Developer
# ID Installer identities with their private keys; NOTARY_API_KEY the base64 of the App Store
# Connect key's .p8 file. Needs RUNNER_TEMP (a folder of this run) and, for `create`, GITHUB_ENV,
# where NOTARY_API_KEY_PATH is written for the later steps.
set -euo pipefail

[ "$(uname -s)" = Darwin ] || { echo "ci-keychain: this is for macOS" >&2; exit 1; }
: "${RUNNER_TEMP:?ci-keychain: RUNNER_TEMP must name the temporary folder of this run}"
keychain="$RUNNER_TEMP/release-signing.keychain-db"
secret_dir="$RUNNER_TEMP/release-secrets"

case "${1:-}" in
  create)
    : "${MACOS_CERTIFICATES_P12:?ci-keychain: MACOS_CERTIFICATES_P12 is empty}"
    : "${MACOS_CERTIFICATES_PASSWORD:?ci-keychain: MACOS_CERTIFICATES_PASSWORD is empty}"
    : "${GITHUB_ENV:?ci-keychain: GITHUB_ENV is not set}"
    umask 077
    mkdir -p "$secret_dir"
    printf '%s' "$MACOS_CERTIFICATES_P12" | base64 --decode >"$secret_dir/identities.p12"
    password=$(uuidgen)
    security create-keychain -p "$password" "$keychain"
    security set-keychain-settings -lut 21600 "$keychain"
    security unlock-keychain -p "$password" "$keychain"
    security import "$secret_dir/identities.p12" -k "$keychain" -P "$MACOS_CERTIFICATES_PASSWORD" \
      -T /usr/bin/codesign -T /usr/bin/pkgbuild -T /usr/bin/productbuild >/dev/null
    rm -f "$secret_dir/identities.p12"
    # Lets the signing tools use the keys without a dialog, which a runner could never answer.
    security set-key-partition-list -S apple-tool:,apple:,codesign: -s -k "$password" "$keychain" >/dev/null
    # The run's keychain first in the search list, the others kept after it.
    existing=()
    while IFS= read -r line; do existing+=("$line"); done < <(security list-keychains -d user | sed 's/^[[:space:]]*"//; s/"$//')
    security list-keychains -d user -s "$keychain" "${existing[@]}"
    echo "ci-keychain: identities for signing:"
    security find-identity -v -p codesigning "$keychain" | sed 's/^/  /'
    if [ -n "${NOTARY_API_KEY:-}" ]; then
      printf '%s' "$NOTARY_API_KEY" | base64 --decode >"$secret_dir/AuthKey.p8"
      echo "NOTARY_API_KEY_PATH=$secret_dir/AuthKey.p8" >>"$GITHUB_ENV"
      echo "ci-keychain: the notary API key is in place"
    fi
    ;;
  delete)
    security delete-keychain "$keychain" 2>/dev/null || true
    rm -rf "$secret_dir"
    echo "ci-keychain: removed"
    ;;
  *)
    echo "usage: scripts/lib/ci-keychain.sh create|delete" >&2
    exit 2
    ;;
esac
