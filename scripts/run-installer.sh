#!/usr/bin/env bash
# Installs what is missing, builds the release installer and opens its window. Without a display
# it runs under Xvfb with a compositing manager and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

scripts/setup.sh
echo "build: release"
cmake --preset release >/dev/null
cmake --build --preset release

if [ -n "${DISPLAY:-}" ]; then
  echo "run: build/release/harmoloom-installer"
  exec build/release/harmoloom-installer
fi

trap stop_display EXIT
start_display
mkdir -p artifacts
build/release/harmoloom-installer &
app=$!
sleep 6
shot="$PWD/artifacts/installer-window.png"
import -window root "$shot"
kill "$app" 2>/dev/null || true
echo "screenshot: $shot"
