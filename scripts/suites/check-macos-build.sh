#!/usr/bin/env bash
# Compiles every translation unit of the Apple build on this machine, for the Apple platform: the
# CMake project configured for a Mac (HARMOLOOM_TEST_BUILD=ON, so the tests and tools too) with
# cmake/toolchains/apple-compile-check.cmake names the files and their flags in its
# compile_commands.json, and each is compiled (to a throwaway object, through ccache where it is
# installed, so that an unchanged file costs nothing the next time) by clang-19 for
# arm64-apple-macos11, libc++ with its availability markup for macOS 11 and nothing experimental,
# against the SDK stand-ins (tests/macos-sdk-stubs), with every warning an error, an unguarded use
# of an API newer than macOS 11 included. A file added to the Apple build is checked with nobody
# editing a list. Nothing is linked or run.
#
#   scripts/suites/check-macos-build.sh [BUILD_DIR]     (default build/apple-check)
#
# Left out: the assembler files that embed blocks (no C or C++ in them) and sources the build
# writes while it builds (the page's asset table, from the page's own build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/macos-compile.sh

build=${1:-build/apple-check}
[ -d /usr/aarch64-linux-gnu/include ] ||
  { echo "check-macos-build: the arm64 C library headers are missing (libc6-dev-arm64-cross; scripts/setup.sh --tests installs them)" >&2; exit 1; }
require_mac_compiler check-macos-build

mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/apple-compile-check.cmake \
     -DCMAKE_BUILD_TYPE=Debug -DHARMOLOOM_TEST_BUILD=ON -DHARMOLOOM_SANITIZE=OFF \
     >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "check-macos-build: configuring the Apple build failed" >&2
  exit 1
fi

# One job per distinct compile: a source built into several targets with the same flags once.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs_file=$work/jobs
python3 - "$build/compile_commands.json" "$PWD" "$build" >"$jobs_file" <<'PY'
import json, os, shlex, sys

entries = json.load(open(sys.argv[1]))
source_dir = os.path.realpath(sys.argv[2])
build_dir = os.path.realpath(sys.argv[3])
seen = set()
for entry in entries:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.endswith((".S", ".s", ".asm")) or path.startswith(build_dir + os.sep):
        continue
    args = shlex.split(entry["command"])
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    kept, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == entry["file"] or arg == path:
            continue
        kept.append(arg)
    extra = ["-g0", "-Werror", "-Werror=unguarded-availability-new"]
    if "objective-c++" in kept or path.endswith(".mm"):
        extra += ["-include", "macos_sdk_additions.h"]
        if path.startswith(os.path.join(source_dir, "tests") + os.sep):
            extra += ["-include", "macos_test_additions.h"]
    command = [args[0]] + kept + extra + [path]
    key = tuple(command)
    if key in seen:
        continue
    seen.add(key)
    print(os.path.relpath(path, source_dir) + "\t" + shlex.join(command))
PY
mapfile -t jobs <"$jobs_file"
((${#jobs[@]} > 0)) || { echo "check-macos-build: compile_commands.json names no source" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(ccache)
job_source() { echo "${jobs[$1]%%$'\t'*}"; }
compile_job() {
  local -a command
  eval "command=(${jobs[$1]#*$'\t'})"
  "${launcher[@]}" "${command[@]}" -c -o "$work/$1.o"
}
run_compile_jobs check-macos-build "${#jobs[@]}"
