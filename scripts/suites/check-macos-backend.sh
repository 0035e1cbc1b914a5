#!/usr/bin/env bash
# Compiles every Objective-C++ source of the macOS backend (shell/src/cocoa, platform/src/macos) on
# this machine in Objective-C++ mode with ARC (see scripts/lib/macos-compile.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/macos-compile.sh
require_mac_compiler check-macos-backend

mapfile -t sources < <(find shell/src/cocoa platform/src/macos -name '*.mm' | sort)
if ((${#sources[@]} == 0)); then
  echo "check-macos-backend: no Objective-C++ sources found" >&2
  exit 1
fi
job_source() { echo "${sources[$1]}"; }
compile_job() {
  "$clang" "${objcxx_flags[@]}" "${mac_flags[@]}" -I shell/include -I shell/src -I platform/include \
    "${sources[$1]}"
}
run_compile_jobs check-macos-backend "${#sources[@]}"
