#!/usr/bin/env bash
# Starts the installer for WebKitWebDriver inside a private mount namespace, so that an
# installation for real lands in a test's own folders and never in this machine's system paths
# or the user's home.
#
#   sandbox.sh --root DIR --installer PATH [--small-disk BYTES PATH]... [--prompt PROGRAM]
#              [--also PATH]... -- INSTALLER-ARGS...
#
# Inside, the root of the file system is a fresh tmpfs (bubblewrap's), on which every top-level
# entry of the host is bound again except /Library, /Users and /private. Those three are the
# folders DIR/Library, DIR/Users and DIR/private of the host, so a test reads what the installer
# did from outside. HOME is /Users/tester and TMPDIR /private/tmp; the user's real home is hidden
# under an empty tmpfs. Mount points are made on the namespace's own root, never on the host: no
# /Library or /Users ever appears outside. Every process of the sandbox dies with its parent.
# --small-disk puts a tmpfs of BYTES at PATH inside (a full disk under a destination, say); its
# mount point is made in the test's folders, and what is written on it is gone with the sandbox.
# --prompt names a program the test build runs on its main thread where a Mac shows the password
# prompt (HARMOLOOM_TEST_PROMPT); its path must be the same inside and out. --also PATH makes
# DIR/PATH the folder /PATH inside as well (/Applications, /var/log for a package's scripts).
set -euo pipefail

root="" installer="" prompt=""
small_disks=() also=()
while (($#)); do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    --installer) installer="$2"; shift 2 ;;
    --small-disk) small_disks+=(--size "$2" --tmpfs "$3"); shift 3 ;;
    --prompt) prompt="$2"; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "sandbox.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$root" && -d "$root" ]] || { echo "sandbox.sh: --root must name an existing folder" >&2; exit 2; }
[[ -n "$installer" && -x "$installer" ]] || { echo "sandbox.sh: no installer at '$installer'" >&2; exit 2; }
root="$(realpath "$root")"
installer="$(realpath "$installer")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mkdir -p "$root/Library" "$root/Users/tester" "$root/private/tmp"

args=(--die-with-parent --chdir /)
for entry in /* /.[!.]*; do
  [[ -e "$entry" || -L "$entry" ]] || continue
  case "$entry" in /Library | /Users | /private) continue ;; esac
  if [[ -L "$entry" ]]; then
    args+=(--symlink "$(readlink "$entry")" "$entry")
  elif [[ -d "$entry" ]]; then
    args+=(--dev-bind "$entry" "$entry")
  else
    args+=(--ro-bind "$entry" "$entry")
  fi
done

# The real home goes out of sight; what the run needs from below it comes back.
real_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
if [[ -n "$real_home" && "$real_home" != "/" && -d "$real_home" ]]; then
  args+=(--tmpfs "$real_home")
  for needed in "$repo" "$root" "$(dirname "$installer")"; do
    case "$needed/" in "$real_home"/*) args+=(--dev-bind "$needed" "$needed") ;; esac
  done
fi

args+=(--bind "$root/Library" /Library --bind "$root/Users" /Users --bind "$root/private" /private)
for path in "${also[@]}"; do
  mkdir -p "$root/$path"
  args+=(--bind "$root/$path" "/$path")
done
args+=("${small_disks[@]}")
args+=(--setenv HOME /Users/tester --setenv TMPDIR /private/tmp)
# Accessibility clients connect to the installer through a socket in its runtime folder: one at
# the same path inside and out, so the tests can read its message boxes.
mkdir -p -m 0700 "$root/run"
args+=(--setenv XDG_RUNTIME_DIR "$root/run")
[[ -z "$prompt" ]] || args+=(--setenv HARMOLOOM_TEST_PROMPT "$prompt")
# Lets a test find this sandbox's processes by their environment.
args+=(--setenv HARMOLOOM_E2E_SANDBOX "$root")

exec bwrap "${args[@]}" -- "$installer" "$@"
