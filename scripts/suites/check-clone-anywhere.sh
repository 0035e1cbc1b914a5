#!/usr/bin/env bash
# Clones the repository to a path with a blank and a non-ASCII letter, inside a folder only its
# owner may enter, and runs the fast suites there (native unit tests, page rules): nothing may
# depend on where a checkout lies. It tests what is committed, as a fresh clone would.
set -euo pipefail
cd "$(dirname "$0")/../.."

parent=$(mktemp -d)  # mode 0700, like a home folder
trap 'rm -rf "$parent"' EXIT
dest="$parent/work dir/naïve"
mkdir -p "$parent/work dir"
echo "clone: $dest"
git clone -q . "$dest"
cd "$dest"
# The packages are the same as the checkout's own: npm takes them from its cache.
(cd ui && npm ci --prefer-offline --no-audit --no-fund --silent)
# The clone's compiles are the checkout's own, hashed relative to its root: the compiler cache serves
# them, and what the clone proves is that the tests pass from there. The benchmarks are not built.
export CCACHE_BASEDIR="$dest" CCACHE_NOHASHDIR=true
cmake --preset debug -DHARMOLOOM_BENCH=OFF >/dev/null
cmake --build --preset debug
ctest --preset debug
(cd ui && npm test --silent)
