#!/usr/bin/env bash
# Runs the end-to-end suite: a private X server with a compositing manager, WebKitWebDriver on a
# loopback port, and the installer started by the driver with a temporary HOME and TMPDIR. Leaves
# a screenshot in artifacts/. Everything it starts is stopped again, whatever the outcome.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# As root the whole run gets a private mount namespace, so a test may mount a small disk under its
# own folders (a full disk in the middle of an update) without the machine seeing it, and a
# process namespace of its own: the installer reads the process list for running plug-in hosts,
# and the hosts a test starts must be the only ones it sees, whatever runs beside the suite.
if [[ $(id -u) -eq 0 && -z "${HARMOLOOM_E2E_PRIVATE_MOUNTS:-}" ]]; then
  echo "run.sh: private mount and process namespaces for the run"
  exec env HARMOLOOM_E2E_PRIVATE_MOUNTS=1 unshare --mount --propagation private --pid --fork --mount-proc \
    -- "$here/run.sh" "$@"
fi
root="$(cd "$here/../.." && pwd)"
installer="${HARMOLOOM_INSTALLER:-$root/build/debug/harmoloom-installer}"
installer="$(realpath "$installer")"
[[ -x "$installer" ]] || { echo "run.sh: no installer at $installer (build it first)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/harmoloom-e2e.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display nobody uses, chosen by Xvfb itself (it writes the number), so that runs side by side
# never race for one.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
read -r -t 20 display <"$work/displayfd" || true
[[ -n "$display" && -e /tmp/.X11-unix/X$display ]] || { echo "run.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
echo "run.sh: Xvfb on :$display"
export DISPLAY=":$display"

echo "run.sh: xcompmgr (transparent windows blend only with a compositor)"
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)

# An accessibility bus of the run's own, through which the tests read native message boxes as a
# screen reader does; GTK programs find it through AT_SPI_BUS_ADDRESS. The installer a test starts
# as a user without administrator rights (nobody) joins it too, as a desktop user's programs join
# their session's: the system's policy lets in root alone, and the run's folder is root's alone, so
# the bus listens on an abstract socket of the run's own name and lets nobody in as well.
cat >"$work/a11y.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/defaults/at-spi2/accessibility.conf</include>
  <policy context="default">
    <allow user="nobody"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$work/a11y.conf" \
  --address="unix:abstract=$work/a11y" --print-address=3 3>"$work/a11y-bus" >"$work/a11y.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/a11y-bus" ]] && break; sleep 0.1; done
[[ -s "$work/a11y-bus" ]] || { echo "run.sh: the accessibility bus did not start" >&2; cat "$work/a11y.log" >&2; exit 1; }
export AT_SPI_BUS_ADDRESS="$(head -n 1 "$work/a11y-bus")"
echo "run.sh: accessibility bus at $AT_SPI_BUS_ADDRESS"
/usr/libexec/at-spi2-registryd >>"$work/a11y.log" 2>&1 &
pids+=($!)

# The installer's world: its own HOME and TMPDIR, and a desktop whose only link and folder handler
# records what it was given, so opening a link or showing a folder launches nothing real. Folders
# (which the desktop hands over as paths) go to a list of their own, apart from the links.
mkdir -p "$work/home" "$work/tmp" "$work/xdg/data/applications" "$work/xdg/config"
cat >"$work/record-url" <<'SH'
#!/bin/sh
case "$1" in /* | file:*) list=opened-folders ;; *) list=opened-urls ;; esac
printf '%s\n' "$1" >>"$(dirname "$0")/$list"
SH
chmod +x "$work/record-url"
cat >"$work/xdg/data/applications/record-url.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record URL
Exec=$work/record-url %u
MimeType=x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/http;x-scheme-handler/https;inode/directory;
NoDisplay=true
DESKTOP
cat >"$work/xdg/config/mimeapps.list" <<'LIST'
[Default Applications]
x-scheme-handler/mailto=record-url.desktop
x-scheme-handler/tel=record-url.desktop
x-scheme-handler/http=record-url.desktop
x-scheme-handler/https=record-url.desktop
inode/directory=record-url.desktop
LIST

port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')"
echo "run.sh: WebKitWebDriver on 127.0.0.1:$port"
# Leak checking stays with the unit tests: at exit GTK, fontconfig and JavaScriptCore leave
# allocations that no suppression can separate from ours, since all our code runs under GLib.
env HOME="$work/home" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS="print_stacktrace=1:suppressions=$here/ubsan.supp" TMPDIR="$work/tmp" \
    XDG_DATA_HOME="$work/xdg/data" XDG_DATA_DIRS="$work/xdg/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" XDG_CONFIG_HOME="$work/xdg/config" \
    WebKitWebDriver --port="$port" --host=local >"$work/webdriver.log" 2>&1 &
pids+=($!)
ready=""
for _ in $(seq 100); do
  if curl -fs "http://127.0.0.1:$port/status" >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
[[ -n "$ready" ]] || { echo "run.sh: WebKitWebDriver did not start" >&2; cat "$work/webdriver.log" >&2; exit 1; }

artifacts="${E2E_ARTIFACTS:-$root/artifacts}"
mkdir -p "$artifacts"
status=0
E2E_WEBDRIVER="http://127.0.0.1:$port" E2E_WORK="$work" E2E_ARTIFACTS="$artifacts" \
  HARMOLOOM_INSTALLER="$installer" \
  node --test --test-concurrency=1 ${E2E_NODE_ARGS:-} "$here"/*.test.mjs || status=$?
# The installer's own output lands in the driver's log: a sanitizer report there is a failure even
# when every test saw the right behaviour.
if grep -E -q "runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$work/webdriver.log"; then
  echo "run.sh: the installer reported a sanitizer error" >&2
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "run.sh: WebKitWebDriver log:" >&2
  tail -n 80 "$work/webdriver.log" >&2 || true
fi
exit $status
