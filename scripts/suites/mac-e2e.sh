#!/usr/bin/env bash
# The installer on a real Mac, end to end: the libraries its application loads (otool -L: the
# system's, or inside the bundle), then without its window as a management tool runs it (as
# root, against the machine's own /Library: install --json, status, verify, a changed file that
# verify finds, uninstall), then the application's self-check of its bridge, then the application
# started once, its window awaited and captured.
#
# ONLY ON A MACHINE YOU CAN THROW AWAY, such as a CI runner: it installs Harmoloom into the
# system's plug-in folders and removes it again. It refuses to start without --throwaway-machine,
# and where a Harmoloom bundle or install record is there already.
#
#   sudo scripts/suites/mac-e2e.sh --throwaway-machine BUILD_DIR [ARTIFACTS_DIR]
#
# BUILD_DIR is a test build (scripts/test-mac.sh makes one): the application and
# tests/harmoloom-window-wait. ARTIFACTS_DIR (default artifacts/mac-e2e) receives each step's
# output and window.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/mac-linkage.sh

fail() {
  echo "mac-e2e: $*" >&2
  exit 1
}

[ "${1:-}" = --throwaway-machine ] || fail "this changes /Library; on a machine you can throw away, pass --throwaway-machine"
shift
(($# >= 1 && $# <= 2)) || fail "usage: sudo scripts/suites/mac-e2e.sh --throwaway-machine BUILD_DIR [ARTIFACTS_DIR]"
[ "$(uname -s)" = Darwin ] || fail "this is for macOS"
[ "$(id -u)" -eq 0 ] || fail "run it as root (sudo): a management tool does"
build=$(cd "$1" && pwd)
artifacts=${2:-artifacts/mac-e2e}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
app="$build/Harmoloom Installer.app"
exe="$app/Contents/MacOS/Harmoloom Installer"
window_wait="$build/tests/harmoloom-window-wait"
[ -x "$exe" ] || fail "no application at $app (build it first)"
[ -x "$window_wait" ] || fail "no $window_wait: BUILD_DIR must be a test build (HARMOLOOM_TEST_BUILD=ON)"
command -v python3 >/dev/null || fail "python3 is needed to read the JSON lines"

# What it loads: a library from outside the system and the bundle would stop it on a user's Mac
# before anything below could run.
echo "--- the libraries it loads (otool -L)"
problems=$(mac_linkage "$app" "$artifacts/linked-libraries.txt") || fail "$problems"
cat "$artifacts/linked-libraries.txt"

vst3="/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3"
au="/Library/Audio/Plug-Ins/Components/Harmoloom.component"
aax="/Library/Application Support/Avid/Audio/Plug-Ins/Harmoloom.aaxplugin"
record="/Library/Application Support/Orvellia/Harmoloom/install-record.json"
for existing in "$vst3" "$au" "$aax" "$record"; do
  [ ! -e "$existing" ] || fail "$existing is there already: this machine has Harmoloom, leave it be"
done

# The link file goes to a home of our own; the library folder's name has a blank in it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
library="$work/Sound Library"

step=0
# run NAME EXPECTED_STATUS ARGS...: runs the installer without a window, keeps its output.
run() {
  local name=$1 expected=$2 status=0
  shift 2
  step=$((step + 1))
  local out="$artifacts/$step-$name.out" err="$artifacts/$step-$name.err"
  echo "--- $step. harmoloom-installer $*"
  "$exe" "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  [ ! -s "$err" ] || sed 's/^/stderr: /' "$err"
  ((status == expected)) || fail "$name: exit status $status, expected $expected"
  last_out=$out
  last_err=$err
}

# expect_json PYTHON: runs PYTHON over the last step's JSON lines (`lines`, `last`); its asserts
# say what was wrong.
expect_json() {
  python3 - "$last_out" "$1" <<'PY'
import json, sys
path, checks = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    lines = [json.loads(line) for line in f if line.strip()]
assert lines, "no JSON lines"
last = lines[-1]
exec(checks, {"lines": lines, "last": last})
PY
}

run version 0 --version
grep -q '[0-9]\.[0-9]' "$last_out" || fail "--version printed no version"
run help 0 --help
run bad-arguments 2 install --formats midi

run install 0 install --json --library "$library"
expect_json '
assert lines[0]["step"] == "start" and lines[0]["command"] == "install", lines[0]
assert [l["step"] for l in lines] == ["start", "unpack", "copy", "done"], [l["step"] for l in lines]
placed = {b["format"]: b["path"] for b in last["bundles"]}
assert placed == {
    "vst3": "/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3",
    "au": "/Library/Audio/Plug-Ins/Components/Harmoloom.component",
    "aax": "/Library/Application Support/Avid/Audio/Plug-Ins/Harmoloom.aaxplugin",
}, placed
'
for bundle in "$vst3" "$au" "$aax"; do
  [ -s "$bundle/Contents/MacOS/Harmoloom" ] || fail "$bundle: no executable after the install"
  if xattr -r "$bundle" | grep -q 'com\.apple\.quarantine'; then
    fail "$bundle: the quarantine mark is still on it"
  fi
done
[ -f "$record" ] || fail "no install record at $record"
[ -d "$library" ] || fail "the library folder $library was not made"
[ "$(cat "$HOME/Library/Application Support/Orvellia/Harmoloom/LinkOSX")" = "$library" ] ||
  fail "the link file does not name $library"

run status 0 status --json
expect_json '
assert last["installed"] and last["record"] and last["intact"], last
assert sorted(b["state"] for b in last["bundles"]) == ["intact"] * 3, last["bundles"]
'
run status-for-people 0 status
run verify 0 verify --json
expect_json 'assert last["intact"] is True, last'

# A changed file is found, and named.
printf ' ' >>"$vst3/Contents/Info.plist"
run verify-changed 1 verify --json
expect_json '
states = {b["format"]: b for b in last["bundles"]}
assert last["intact"] is False, last
assert states["vst3"]["state"] == "differs", states["vst3"]
assert "Info.plist" in states["vst3"]["firstDifference"], states["vst3"]
assert states["au"]["state"] == "intact" and states["aax"]["state"] == "intact", states
'
[ -s "$last_err" ] || fail "verify found a difference but said nothing on standard error"

run uninstall 0 uninstall --json
expect_json '
assert last["step"] == "done" and last["command"] == "uninstall", last
assert sorted(b["format"] for b in last["removed"]) == ["aax", "au", "vst3"], last["removed"]
'
for gone in "$vst3" "$au" "$aax" "$record"; do
  [ ! -e "$gone" ] || fail "$gone is still there after the uninstall"
done
[ -d "$library" ] || fail "the uninstall removed the library folder"
run status-after 0 status --json
expect_json 'assert last["installed"] is False and last["record"] is False, last'

user=${SUDO_USER:-root}

# The bridge, checked: the application's own self-check, as the user at the screen. The page starts
# as always and its start-up calls go through the real bridge; one line says how each travelled and
# was answered. A window that shows but whose every call fails cannot pass it (it ends itself, after
# 30 s at most).
echo "--- self-check of the bridge"
self_status=0
sudo -u "$user" -H "$exe" --self-test >"$artifacts/self-test.out" 2>"$artifacts/self-test.err" ||
  self_status=$?
cat "$artifacts/self-test.out"
[ "$self_status" -eq 0 ] || fail "the self-check failed with status $self_status (see $artifacts/self-test.err)"
grep -q '"selfTest":"passed"' "$artifacts/self-test.out" || fail "the self-check did not say it passed"

# The window, once: started as the user at the screen (the one who ran sudo), awaited through the
# window list, captured.
echo "--- window: started as $user"
pidfile=$(sudo -u "$user" mktemp -t harmoloom-e2e)
sudo -u "$user" -H /bin/sh -c 'echo $$ >"$0"; exec "$1"' "$pidfile" "$exe" \
  >"$artifacts/window.out" 2>"$artifacts/window.err" &
launcher=$!
for _ in $(seq 1 50); do
  [ -s "$pidfile" ] && break
  sleep 0.1
done
app_pid=$(cat "$pidfile")
rm -f "$pidfile"
[ -n "$app_pid" ] || fail "the application did not start"
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
}
if ! window=$("$window_wait" "$app_pid" 60); then
  stop_app
  fail "the application showed no window (its output: $artifacts/window.err)"
fi
echo "window: number, position and size: $window"
# The page fades in after the window appears.
sleep 3
if ! screencapture -x -o -l "${window%% *}" "$artifacts/window.png"; then
  echo "window: capture of the window alone failed; capturing the screen"
  screencapture -x "$artifacts/window.png" || true
fi
stop_app
[ -s "$artifacts/window.png" ] || fail "no screenshot was taken"
echo
echo "mac-e2e: passed; outputs and window.png in $artifacts"
