#!/usr/bin/env bash
# One iteration of every benchmark on the test build, so that none of them rots.
set -euo pipefail
exec "$(dirname "$0")/../bench.sh" --smoke "${1:-build/debug}"
