#!/usr/bin/env bash
# Compiles every Objective-C++ source of the macOS backend (shell/src/cocoa, platform/src/macos) on
# this machine: clang in Objective-C++ mode with ARC and libc++, against GNUstep's Foundation and
# AppKit headers and our own declarations of the WebKit and SDK parts GNUstep lacks
# (tests/macos-sdk-stubs). Syntax, types and selectors only: nothing is linked or run.
set -euo pipefail
cd "$(dirname "$0")/.."

clang=${CLANG:-clang++-19}
gnustep=/usr/include/GNUstep
gcc_objc=$(ls -d /usr/lib/gcc/*/*/include 2>/dev/null | sort -V | tail -n 1 || true)
stubs=tests/macos-sdk-stubs/include

command -v "$clang" >/dev/null || { echo "check-macos-backend: $clang not found (scripts/setup.sh installs it)" >&2; exit 1; }
[ -d "$gnustep/AppKit" ] || { echo "check-macos-backend: GNUstep headers missing in $gnustep (scripts/setup.sh installs them)" >&2; exit 1; }
[ -n "$gcc_objc" ] && [ -f "$gcc_objc/objc/objc.h" ] || { echo "check-macos-backend: the Objective-C runtime headers (libobjc-*-dev) are missing" >&2; exit 1; }

flags=(
  -x objective-c++ -std=c++23 -stdlib=libc++ -fsyntax-only
  -fobjc-arc -fblocks -fobjc-exceptions -fobjc-runtime=gnustep-2.0
  -Wall -Wextra -Wpedantic -Werror
  # GNUstep's own headers are checked by their makers, not here.
  -isystem "$gnustep" -idirafter "$gcc_objc"
  -I "$stubs" -include macos_sdk_additions.h
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -I shell/include -I shell/src -I platform/include
)

mapfile -t sources < <(find shell/src/cocoa platform/src/macos -name '*.mm' | sort)
if ((${#sources[@]} == 0)); then
  echo "check-macos-backend: no Objective-C++ sources found" >&2
  exit 1
fi

# One compiler per source, side by side; each one's diagnostics are shown after it ends.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for i in "${!sources[@]}"; do
  "$clang" "${flags[@]}" "${sources[$i]}" >"$out/$i" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!sources[@]}"; do
  if wait "${pids[$i]}"; then
    echo "ok      ${sources[$i]}"
  else
    cat "$out/$i"
    echo "FAILED  ${sources[$i]}"
    failed=$((failed + 1))
  fi
done
echo "check-macos-backend: $((${#sources[@]} - failed)) passed, $failed failed"
((failed == 0))
