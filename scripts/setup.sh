#!/usr/bin/env bash
# Installs what building and running the installer need, only what is missing: Debian packages
# and the page's npm packages. With --tests, what the tests need too. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# What building the installer and opening its window need (scripts/run-installer.sh).
packages=(
  g++ cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libarchive-dev libbrotli-dev brotli nlohmann-json3-dev
  # Deflate64 ZIP entries, which libarchive cannot inflate (the unpacking stand-in)
  libunarr-dev
  # Info.plist files, XML or binary: the versions of installed bundles (CoreFoundation on a Mac)
  libplist-dev
  # link names of what libarchive's static archive draws in, for the ditto and xattr stand-ins
  nettle-dev liblzma-dev libzstd-dev libbz2-dev zlib1g-dev
  nodejs npm
  # a window without a display: a private X server, a compositor, a screenshot
  xvfb xauth xcompmgr imagemagick
  sudo
  # the root command's check of the installer's copy (/usr/bin/openssl dgst -sha256)
  openssl
)
# What the tests add (scripts/test-all.sh: setup.sh --tests).
test_packages=(
  # 7z makes the tests' Deflate64 archives
  p7zip-full
  libgtest-dev libgmock-dev libbenchmark-dev
  x11-utils webkit2gtk-driver chromium
  libarchive-tools unzip attr util-linux curl
  bubblewrap dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  # the Apple-target compile check: a 64-bit ARM C library's headers under the Mac's libc++
  libc6-dev-arm64-cross llvm-19
  clang-19 libclang-rt-19-dev clang-format-19
  libc++-19-dev libc++abi-19-dev libgnustep-gui-dev libgnustep-base-dev
  python3-yaml
  # a compiler cache: the test command builds several trees of the same sources
  ccache
  # the application icon's .icns, written from the logo by the test build
  icnsutils librsvg2-bin
)
tests=0
[ "${1:-}" = "--tests" ] && tests=1
((tests)) && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine image may bring its own node and npm; Debian's are only needed where there are none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
  read -r -a missing <<<"${missing[*]}"
fi

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
else
  echo "setup: Debian packages present"
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
  else
    echo "setup: npm packages present in $dir"
  fi
}
npm_install ui
((tests)) || exit 0
npm_install tests/e2e

# The source releases the self-contained release is built from (HARMOLOOM_BUNDLED_DEPS), for its
# test: from Debian's source packages, checked against the pins, only when missing.
scripts/lib/fetch-deps-sources.sh build/deps-sources
