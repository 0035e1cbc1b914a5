#!/usr/bin/env bash
# Another maker's installer, made only by the documented steps (docs/own-plugin.md): "Widget" by
# "Acme", VST3 and AU, other colours and logo, from tests/fixtures/maker/ and a payload made here.
# Its native unit tests and page rules pass; its built page names nothing of the sample (names,
# colours, folders), nor do the executable's texts; the window shows Widget's names and two formats
# only, and its Default install makes /Users/Shared/Acme/Widget (end to end, with a screenshot).
#
# Its tree shares the debug preset's settings, so that a compiler cache serves it.
set -euo pipefail
cd "$(dirname "$0")/../.."

fixtures="$PWD/tests/fixtures/maker"
tree="$PWD/build/maker"
work="$PWD/build/maker-inputs"
rm -rf "$work"
mkdir -p "$work"

echo "maker build: Widget's payload (VST3 and AU)"
python3 - "$work/Widget.zip" <<'PY'
# Two bundles as a Mac's archiving leaves them: folders, a property list, the executable.
import sys, zipfile
plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
         '<key>CFBundleExecutable</key><string>Widget</string>'
         '<key>CFBundleShortVersionString</key><string>1.0.1</string></dict></plist>\n')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for bundle in ('Widget.vst3', 'Widget.component'):
        for folder in ('', 'Contents/', 'Contents/MacOS/'):
            info = zipfile.ZipInfo(f'{bundle}/{folder}', (2024, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b'')
        z.writestr(zipfile.ZipInfo(f'{bundle}/Contents/Info.plist', (2024, 1, 1, 0, 0, 0)), plist)
        exe = zipfile.ZipInfo(f'{bundle}/Contents/MacOS/Widget', (2024, 1, 1, 0, 0, 0))
        exe.external_attr = 0o100755 << 16
        z.writestr(exe, b'\xcf\xfa\xed\xfe' + bytes(range(256)) * 64)
PY

echo "maker build: configuring $tree with Widget's product information, colours, logo and payload"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARMOLOOM_SANITIZE=ON -DHARMOLOOM_TEST_BUILD=ON \
  -DHARMOLOOM_INFO_JSON="$fixtures/info.json" -DHARMOLOOM_BRAND_JSON="$fixtures/brand.json" \
  -DHARMOLOOM_LOGO_SVG="$fixtures/logo.svg" -DHARMOLOOM_PAYLOAD_ZIP="$work/Widget.zip" >/dev/null
cmake --build "$tree"

failed=0
step() {
  local name=$1; shift
  echo "maker build: $name"
  "$@" >"$work/step.log" 2>&1 || { echo "maker build: FAILED: $name"; tail -n 40 "$work/step.log"; failed=1; }
}
step "native unit tests" ctest --test-dir "$tree" --output-on-failure -j "${HARMOLOOM_JOBS:-4}"
step "page rules" env HARMOLOOM_BUILD_DIR="$tree" bash -c 'cd ui && npx vitest run'

# Whatever a user of Widget's installer can see: the built page's files.
echo "maker build: the built page names nothing of the sample"
if grep -rIilE 'harmoloom|orvellia|#f3a8c3|#c7d2fe|/Application Support/Avid|Plug-Ins/CLAP' "$tree/ui/build"; then
  echo "maker build: FAILED: the files above name the sample"; failed=1
fi

# The executable's read-only data: no name of the sample's product or company as a user would read
# it (the code's own namespace, in type names, is not a name of the product).
echo "maker build: the executable's texts name nothing of the sample"
objcopy -O binary --only-section=.rodata "$tree/widget-installer" "$work/rodata"
if grep -a -o -E 'Harmoloom|Orvellia|ORVELLIA|/Users/Shared/Orvellia' "$work/rodata" | sort -u | grep .; then
  echo "maker build: FAILED: the executable's texts above name the sample"; failed=1
fi

step "the window, end to end" env HARMOLOOM_INSTALLER="$tree/widget-installer" \
  E2E_NODE_ARGS="--test-name-pattern=product.information" tests/e2e/run.sh
grep -E "^# (pass|fail)" "$work/step.log" || true

((failed == 0)) && echo "maker build: passed" || { echo "maker build: FAILED"; exit 1; }
