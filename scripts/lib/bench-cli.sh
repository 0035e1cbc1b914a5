# The install without a window, as a management tool runs it: the executable, as root, with no
# display, installing the three formats into their default folders. Sourced by scripts/bench.sh.
# shellcheck shell=bash

# cli_install_ms BUILD SCRATCH RUNS: prints the median wall time in milliseconds of the whole
# process (start, install, exit). Each run has a private mount namespace of its own
# (tests/e2e/sandbox.sh), so the default system folders are the run's own; the time is taken
# inside it, around the process alone.
cli_install_ms() {
  local build=$1 scratch=$2 runs=$3 i root times=()
  local timer=$scratch/cli-timer
  cat >"$timer" <<'SH'
#!/usr/bin/env bash
export LC_ALL=C
start=$EPOCHREALTIME
"$BENCH_CLI_INSTALLER" "$@" >/dev/null
status=$?
end=$EPOCHREALTIME
echo "$start $end" >/private/elapsed
exit $status
SH
  chmod +x "$timer"
  for i in $(seq "$runs"); do
    root=$scratch/cli-$i
    mkdir -p "$root"
    env -u DISPLAY -u WAYLAND_DISPLAY BENCH_CLI_INSTALLER="$build/harmoloom-installer" \
        tests/e2e/sandbox.sh --root "$root" --installer "$timer" -- install || return 1
    [ -s "$root/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3/Contents/MacOS/Harmoloom" ] || return 1
    times+=("$(awk '{printf "%.1f", ($2 - $1) * 1000}' "$root/private/elapsed")")
    rm -rf "$root"
  done
  printf '%s\n' "${times[@]}" | sort -g |
    awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}
