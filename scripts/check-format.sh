#!/usr/bin/env bash
# Checks that every C++ and Objective-C++ source of the repository is formatted by the repo's
# .clang-format. `scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=clang-format-19
# Untracked files too (not ignored ones): a new file must be clean before it is first committed.
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.mm')
if [ "${1:-}" = "--fix" ]; then
  "$clang_format" -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
else
  "$clang_format" --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files clean"
fi
