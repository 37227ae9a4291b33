#!/usr/bin/env bash
# The one test command: set-up, build, then every test. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh
scripts/build.sh release

echo "== C++ tests"
ctest --test-dir build/release --output-on-failure -j "$(nproc)"
