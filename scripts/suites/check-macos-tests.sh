#!/usr/bin/env bash
# Compiles the tests a Mac build carries on this machine, with Debian's clang-19 and libc++ (the
# Mac's C++ library): the Mac-only tests and tools under tests/macos (Objective-C++ against
# GNUstep's Foundation plus our declarations of the SDK parts GNUstep lacks, C++ against Apple's
# <sys/xattr.h> as declared in tests/macos-sdk-stubs), and the portable unit tests with the
# Mac build's Linux-spellings header in front. Syntax, types and signatures only: nothing is
# linked or run.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/macos-compile.sh
require_mac_compiler check-macos-tests

common=(
  "${mac_flags[@]}" -I tests/unit -I tests/macos -I src -I shell/include -I platform/include
  -DHARMOLOOM_SOURCE_DIR='"/src"' -DHARMOLOOM_BINARY_DIR='"/build"' -DHARMOLOOM_TOOLS_DIR='"/build/platform/bin"'
)
[ -d emulation/include ] && common+=(-I emulation/include)
objcxx=("${objcxx_flags[@]}" -include macos_test_additions.h)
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

job_source() { IFS=$'\t' read -r _ source <<<"${jobs[$1]}"; echo "$source"; }
compile_job() {
  local kind source
  IFS=$'\t' read -r kind source <<<"${jobs[$1]}"
  case $kind in
    objcxx) "$clang" "${objcxx[@]}" "${common[@]}" "$source" ;;
    cxx) "$clang" "${mac_cxx[@]}" "${common[@]}" "$source" ;;
    portable) "$clang" "${portable_cxx[@]}" "${common[@]}" "$source" ;;
  esac
}
run_compile_jobs check-macos-tests "${#jobs[@]}"
