#!/usr/bin/env bash
# Builds the benchmark tree (release, full-size payload) and prints one table with every figure
# and its ratio to the peer measured in the same run. Figures are reported, never judged: the
# script fails only when a benchmark cannot run.
#
#   scripts/bench.sh                   full run (build/bench/release)
#   scripts/bench.sh --smoke [DIR]     one iteration of each on an existing test build (default
#                                      build/debug); what scripts/suites/bench-smoke.sh runs
#
# Needs root for the install path (its elevated copy runs without a prompt only as root) and Xvfb
# for the start-up figures.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
source scripts/lib/bench-cli.sh

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  build=${2:-build/debug}
  micro_args=(--benchmark_min_time=0)
  install_runs=1 start_runs=1
else
  build=build/bench/release
  echo "bench: build (preset bench: release with the full-size payload)"
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target harmoloom-installer benchmarks emulation_tools
  # The self-contained release (libarchive and brotli built in), for its size beside ours; the tree
  # the test command builds, from the pinned sources setup fetches.
  if [ -f build/deps-sources/libarchive-3.6.2.tar.xz ] && [ -f build/deps-sources/brotli-1.0.9.tar.gz ]; then
    echo "bench: build (the self-contained release, build/bundled-release)"
    cmake -S . -B build/bundled-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARMOLOOM_BUNDLED_DEPS=ON \
          -DHARMOLOOM_DEPS_SOURCES="$PWD/build/deps-sources" >/dev/null
    cmake --build build/bundled-release --target harmoloom-installer
  fi
  micro_args=(--benchmark_repetitions=9 --benchmark_report_aggregates_only=true)
  install_runs=9 start_runs=9
fi
case $build in /*) ;; *) build=$PWD/$build ;; esac
bench=$build/bench
for f in "$bench/micro_bench" "$bench/install_bench" "$bench/startup_bench" "$bench/bare_window" \
         "$bench/installer_info" "$bench/libstartup_probe.so" "$build/harmoloom-installer"; do
  [ -e "$f" ] || { echo "bench: $f is missing: build the benchmarks first (HARMOLOOM_BENCH)"; exit 1; }
done

scratch=$(mktemp -d "$build/bench-scratch.XXXXXX")
cleanup() { stop_display; rm -rf "$scratch"; }
trap cleanup EXIT
# Sanitized test builds: no leak reports from the tools' exits, no refusal of the preloaded probe.
export ASAN_OPTIONS=detect_leaks=0
[ -f tests/e2e/ubsan.supp ] && export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$PWD/tests/e2e/ubsan.supp"

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f×", a / b; else print "-"}'; }
value() { sed -n "s/^$1=//p" "$2"; }

echo "bench: micro benchmarks"
TMPDIR=$scratch "$bench/micro_bench" "${micro_args[@]}" --benchmark_format=csv >"$scratch/micro.csv" 2>/dev/null
# CSV: name,iterations,real_time,cpu_time,time_unit,...,label; medians when repeated.
micro() {
  awk -F, -v name="$1" -v col="$2" '
    $1 == name || $1 == "\"" name "_median\"" || $1 == "\"" name "\"" || $1 == name "_median" {
      t = $col; u = $5; gsub(/"/, "", u)
      if (u == "ms") t *= 1000000; else if (u == "us") t *= 1000; else if (u == "s") t *= 1e9
      print t; exit }' "$scratch/micro.csv"
}
check_ns=$(micro check_existing_plugins 3)
index_ns=$(micro read_payload_bundles 3)
inspect_ns=$(micro inspect_installation 3)
processes_ns=$(micro running_processes 3)
processes_count=$(sed -n 's/.*running_processes.*processes=\([0-9]*\).*/\1/p' "$scratch/micro.csv" | head -n 1)
quote_ns=$(micro quoting_and_command 3)
lookup_all_ns=$(micro asset_lookup 3)
lookup_paths=$(sed -n 's/.*asset_lookup.*paths=\([0-9]*\).*/\1/p' "$scratch/micro.csv" | head -n 1)
lookup_ns=$(awk -v t="$lookup_all_ns" -v n="$lookup_paths" 'BEGIN {printf "%.1f", t / n}')

# The install path and the start-up run on two cores, the fewest a Mac the installer supports has:
# our side spreads its work over every core and the peers' tools use one, so more cores would
# flatter our figures; and a window's start on many idle cores hides what it costs on few.
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -gt 2 ]; then pin=(taskset -c 0,1); fi

echo "bench: whole install path ($install_runs run(s) of each)"
if [ "$(id -u)" -eq 0 ]; then
  small=no
  [ $smoke -eq 1 ] && small=yes
  "${pin[@]}" "$bench/install_bench" --runs "$install_runs" --scratch "$scratch" --small "$small" \
    >"$scratch/install.txt"
else
  echo "bench: not root, the install path is not measured" >&2
  : >"$scratch/install.txt"
fi
ours=$(value install_ours_ms "$scratch/install.txt")
unzip_ms=$(value install_unzip_cp_ms "$scratch/install.txt")
bsdtar_ms=$(value install_bsdtar_cp_ms "$scratch/install.txt")
digest_bytes=$(value digest_bytes "$scratch/install.txt")
many_files=$(value many_files "$scratch/install.txt")
many_ours=$(value many_ours_ms "$scratch/install.txt")
many_peer=$(value many_bsdtar_cp_ms "$scratch/install.txt")
large_bytes=$(value large_file_bytes "$scratch/install.txt")
large_ours=$(value large_ours_ms "$scratch/install.txt")
large_peer=$(value large_bsdtar_cp_ms "$scratch/install.txt")
digest_ms=$(value digest_ours_ms "$scratch/install.txt")
sha256sum_ms=$(value digest_sha256sum_ms "$scratch/install.txt")
cli_ms=""
[ "$(id -u)" -eq 0 ] && cli_ms=$(cli_install_ms "$build" "$scratch" "$install_runs")

echo "bench: start-up and memory ($start_runs run(s) of each, alternating)"
start_display
mkdir -p "$scratch/home" "$scratch/xdg"
run_start() {
  env HOME="$scratch/home" TMPDIR="$scratch" XDG_CACHE_HOME="$scratch/xdg/cache" \
      XDG_DATA_HOME="$scratch/xdg/data" XDG_CONFIG_HOME="$scratch/xdg/config" \
      "${pin[@]}" "$bench/startup_bench" --probe "$bench/libstartup_probe.so" --runs 1 -- "$@"
}
# The bare window answers the page's first call as the installer does, so both draw the same menu.
HOME="$scratch/home" "$bench/installer_info" >"$scratch/installer-info.json"
info=(--installer-info "$scratch/installer-info.json")
for _ in $(seq "$start_runs"); do
  run_start "$build/harmoloom-installer" >>"$scratch/start-installer.txt"
  run_start "$bench/bare_window" "${info[@]}" "$build/ui/build" >>"$scratch/start-bare.txt"
  # The bare window again with its calls answered natively over each route a bridge could take.
  for route in post reply sync; do
    run_start "$bench/bare_window" --route "$route" "${info[@]}" "$build/ui/build" \
      >>"$scratch/start-route-$route.txt"
  done
done
start_ours=$(value startup_ms "$scratch/start-installer.txt" | median)
start_bare=$(value startup_ms "$scratch/start-bare.txt" | median)
pss_ours=$(value peak_pss_kib "$scratch/start-installer.txt" | median)
pss_bare=$(value peak_pss_kib "$scratch/start-bare.txt" | median)
rss_ours=$(value peak_rss_kib "$scratch/start-installer.txt" | median)
rss_bare=$(value peak_rss_kib "$scratch/start-bare.txt" | median)

# Sizes. Native code: the stripped executable less the blocks it embeds (payload, page, product
# information), which are linked in whole, each aligned to 16 bytes.
strip -o "$scratch/stripped" "$build/harmoloom-installer"
payload_bytes=$(stat -c %s "$build/payload/payload.zip")
blob_bytes=$(stat -c %s "$build/src/ui_assets.br")
info_bytes=$(stat -c %s installerContent/info.json)
native_bytes=$(($(stat -c %s "$scratch/stripped") - payload_bytes - blob_bytes - info_bytes))
# The same count for the self-contained release, where one was built.
bundled=$PWD/build/bundled-release
bundled_bytes=""
if [ $smoke -eq 0 ] && [ -x "$bundled/harmoloom-installer" ]; then
  strip -o "$scratch/bundled-stripped" "$bundled/harmoloom-installer"
  bundled_bytes=$(($(stat -c %s "$scratch/bundled-stripped") - $(stat -c %s "$bundled/payload/payload.zip") -
                   $(stat -c %s "$bundled/src/ui_assets.br") - info_bytes))
fi
page_bytes=0
while IFS= read -r -d '' f; do
  page_bytes=$((page_bytes + $(brotli -c -q 11 "$f" | wc -c)))
done < <(find "$build/ui/build" -type f \( -name '*.js' -o -name '*.css' \) -print0)

kib() { awk -v b="$1" 'BEGIN {printf "%.1f KiB", b / 1024}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.2f MiB", b / 1048576}'; }
us() { awk -v n="$1" 'BEGIN {if (n == "") print "-"; else printf "%.2f µs", n / 1000}'; }
ms() { [ -n "$1" ] && echo "$1 ms" || echo "-"; }
kmem() { awk -v k="$1" 'BEGIN {if (k == "") print "-"; else printf "%.1f MiB", k / 1024}'; }

echo
[ $smoke -eq 1 ] && echo "Smoke run ($build): one iteration each; the figures are not meaningful."
printf '%-58s %16s %16s  %s\n' "Figure" "Value" "Peer / ratio" "Goal"
printf '%-58s %16s %16s  %s\n' "check_existing_plugins, per call (median)" "$(us "$check_ns")" "" "< 20 µs"
printf '%-58s %16s %16s  %s\n' "  first call only: reading the payload's directory" "$(us "$index_ns")" "" ""
printf '%-58s %16s %16s  %s\n' "inspect_installation, per call, 3 formats (warm, median)" "$(us "$inspect_ns")" "" "≤ 2 ms"
printf '%-58s %16s %16s  %s\n' "  of which the process list (${processes_count:-?} processes)" "$(us "$processes_ns")" "" ""
printf '%-58s %16s %16s  %s\n' "shell_quote + apple_script_string + command, 3 pairs" "$(us "$quote_ns")" "" ""
printf '%-58s %16s %16s  %s\n' "asset lookup, per path ($lookup_paths paths)" "$(us "$lookup_ns")" "" ""
printf '%-58s %16s %16s  %s\n' "install path, ours, 2 cores (hash, root copy, unpack+check)" "$(ms "$ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  no window: the executable's install, as root" "$(ms "$cli_ms")" "$(ratio "$cli_ms" "$ours")" ""
printf '%-58s %16s %16s  %s\n' "  unzip -q + cp -a" "$(ms "$unzip_ms")" "$(ratio "$ours" "$unzip_ms")" ""
printf '%-58s %16s %16s  %s\n' "  bsdtar -xpf + cp -a" "$(ms "$bsdtar_ms")" "$(ratio "$ours" "$bsdtar_ms")" "≤ 1.00×"
printf '%-58s %16s %16s  %s\n' "root side, VST3 + ${many_files:-?} files of 1 KiB, 2 cores" "$(ms "$many_ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  bsdtar -xpf + cp -a of the same payload" "$(ms "$many_peer")" "$(ratio "$many_ours" "$many_peer")" "≤ 1.50×"
printf '%-58s %16s %16s  %s\n' "root side, VST3 + one file of $(mib "${large_bytes:-0}"), 2 cores" "$(ms "$large_ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  bsdtar -xpf + cp -a of the same payload" "$(ms "$large_peer")" "$(ratio "$large_ours" "$large_peer")" "≤ 1.50×"
printf '%-58s %16s %16s  %s\n' "digest of the bundles ($(mib "${digest_bytes:-0}"), one thread)" "$(ms "$digest_ms")" "" ""
printf '%-58s %16s %16s  %s\n' "  sha256sum over the same files" "$(ms "$sha256sum_ms")" "$(ratio "$digest_ms" "$sha256sum_ms")" "≤ 1.20×"
printf '%-58s %16s %16s  %s\n' "start-up to the menu screen, installer" "$(ms "$start_ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  bare GTK + WebKitGTK window, same page" "$(ms "$start_bare")" "$(ratio "$start_ours" "$start_bare")" "≤ 1.05×"
for route in post reply sync; do
  label=$(case $route in
    post) echo "an async POST to the scheme" ;;
    reply) echo "a message handler with reply" ;;
    sync) echo "a synchronous scheme request (ours)" ;;
  esac)
  route_ms=$(value startup_ms "$scratch/start-route-$route.txt" | median)
  printf '%-58s %16s %16s  %s\n' "  bare window, calls over $label" "$(ms "$route_ms")" "$(ratio "$route_ms" "$start_bare")" ""
done
printf '%-58s %16s %16s  %s\n' "peak memory of the process tree (PSS), installer" "$(kmem "$pss_ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  bare window" "$(kmem "$pss_bare")" "$(ratio "$pss_ours" "$pss_bare")" "≤ 1.05×"
printf '%-58s %16s %16s  %s\n' "peak memory of the process tree (RSS), installer" "$(kmem "$rss_ours")" "" ""
printf '%-58s %16s %16s  %s\n' "  bare window" "$(kmem "$rss_bare")" "$(ratio "$rss_ours" "$rss_bare")" ""
printf '%-58s %16s %16s  %s\n' "native code (stripped, less payload, page, info)" "$(kib "$native_bytes")" "" "≤ 1.1 MiB"
if [ -n "$bundled_bytes" ]; then
  printf '%-58s %16s %16s  %s\n' "  self-contained (libarchive and brotli built in)" "$(kib "$bundled_bytes")" \
    "+$(kib $((bundled_bytes - native_bytes)))" ""
fi
printf '%-58s %16s %16s  %s\n' "page JS + CSS, Brotli (logo excluded)" "$(kib "$page_bytes")" "" "≤ 37 KiB"
printf '%-58s %16s %16s  %s\n' "payload" "$(mib "$payload_bytes")" "" ""

# Where the native code goes, from the benchmark tree's symbol table (the smoke run's test build is
# sanitized and says nothing of the release).
if [ $smoke -eq 0 ]; then
  echo
  scripts/lib/size-breakdown.py "$build/harmoloom-installer" 8
fi
