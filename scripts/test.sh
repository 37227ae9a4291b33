#!/usr/bin/env bash
# The one test command: set-up, build, then every test. Exits non-zero on any failure.
#   1. the release build: C++ tests (CTest), the Python module, the command-line tool and the
#      reliability tests against it;
#   2. the same code under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan);
#   3. brief libFuzzer runs of every fuzz target (build/fuzz, clang).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh
scripts/build.sh release

echo "== C++ tests"
ctest --test-dir build/release --output-on-failure -j "$(nproc)"

echo "== Python tests"
scripts/test_python.sh build/release

echo "== Command-line tool tests"
scripts/test_cli.sh build/release

echo "== Reliability tests"
scripts/test_reliability.sh build/release

scripts/test_sanitize.sh

# Every target for a short time, all at once: enough for a regression to show.
echo "== Brief fuzz runs"
scripts/fuzz.sh 25
