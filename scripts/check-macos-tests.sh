#!/usr/bin/env bash
# Compiles the tests a Mac build carries on this machine, with Debian's clang-19 and libc++ (the
# Mac's C++ library): the Mac-only tests and tools under tests/macos (Objective-C++ against
# GNUstep's Foundation plus our declarations of the SDK parts GNUstep lacks, C++ against Apple's
# <sys/xattr.h> as declared in tests/macos-sdk-stubs), and the portable unit tests with the
# Mac build's Linux-spellings header in front. Syntax, types and signatures only: nothing is
# linked or run.
set -euo pipefail
cd "$(dirname "$0")/.."

clang=${CLANG:-clang++-19}
gnustep=/usr/include/GNUstep
gcc_objc=$(ls -d /usr/lib/gcc/*/*/include 2>/dev/null | sort -V | tail -n 1 || true)
stubs=tests/macos-sdk-stubs/include

command -v "$clang" >/dev/null || { echo "check-macos-tests: $clang not found (scripts/setup.sh installs it)" >&2; exit 1; }
[ -d "$gnustep/Foundation" ] || { echo "check-macos-tests: GNUstep headers missing in $gnustep (scripts/setup.sh installs them)" >&2; exit 1; }
[ -n "$gcc_objc" ] && [ -f "$gcc_objc/objc/objc.h" ] || { echo "check-macos-tests: the Objective-C runtime headers (libobjc-*-dev) are missing" >&2; exit 1; }

common=(
  -std=c++23 -stdlib=libc++ -fsyntax-only -Wall -Wextra -Wpedantic -Werror
  -I "$stubs" -I tests/unit -I tests/macos -I src -I src/lib
  -I shell/include -I platform/include
  -DHARMOLOOM_SOURCE_DIR='"/src"' -DHARMOLOOM_BINARY_DIR='"/build"' -DHARMOLOOM_TOOLS_DIR='"/build/platform/bin"'
)
[ -d emulation/include ] && common+=(-I emulation/include)
objcxx=(
  -x objective-c++ -fobjc-arc -fblocks -fobjc-exceptions -fobjc-runtime=gnustep-2.0
  # GNUstep's own headers are checked by their makers, not here.
  -isystem "$gnustep" -idirafter "$gcc_objc"
  -include macos_sdk_additions.h -include macos_test_additions.h
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
)
mac_cxx=(-x c++)
portable_cxx=(-x c++ -include tests/macos/linux_names.hpp)

# The portable unit tests, as tests/CMakeLists.txt lists them.
mapfile -t portable < <(sed -n '/^set(portable_tests/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*\([a-z0-9_]*\).*/\1/p}' tests/CMakeLists.txt)
((${#portable[@]} > 0)) || { echo "check-macos-tests: no portable tests found in tests/CMakeLists.txt" >&2; exit 1; }

jobs=()  # "kind<TAB>source"
while IFS= read -r f; do jobs+=("objcxx	$f"); done < <(find tests/macos -name '*.mm' | sort)
while IFS= read -r f; do jobs+=("cxx	$f"); done < <(find tests/macos -name '*.cpp' | sort)
for name in "${portable[@]}"; do jobs+=("portable	tests/unit/$name.cpp"); done
jobs+=("portable	tests/unit/test_support.cpp")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
compile() {
  local kind=$1 source=$2
  case $kind in
    objcxx) "$clang" "${objcxx[@]}" "${common[@]}" "$source" ;;
    cxx) "$clang" "${mac_cxx[@]}" "${common[@]}" "$source" ;;
    portable) "$clang" "${portable_cxx[@]}" "${common[@]}" "$source" ;;
  esac
}

# Two compilers at a time, each one's diagnostics shown after it ends.
failed=0
pids=()
for i in "${!jobs[@]}"; do
  IFS=$'\t' read -r kind source <<<"${jobs[$i]}"
  compile "$kind" "$source" >"$out/$i" 2>&1 &
  pids[i]=$!
  if ((i % 2 == 1)) || ((i == ${#jobs[@]} - 1)); then
    for j in $(seq $((i - i % 2)) "$i"); do
      IFS=$'\t' read -r kind source <<<"${jobs[$j]}"
      if wait "${pids[$j]}"; then
        echo "ok      $source"
      else
        cat "$out/$j"
        echo "FAILED  $source"
        failed=$((failed + 1))
      fi
    done
  fi
done
echo "check-macos-tests: $((${#jobs[@]} - failed)) passed, $failed failed"
((failed == 0))
