#!/usr/bin/env bash
# Runs the reliability tests (bad input, leaks, threads, processes, failing sources) against the
# module built in a build directory: scripts/test_reliability.sh [build dir] [pytest args...]
# The module is looked up in <build dir>/src/binding (default build/release), as for every suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
shift || true
[[ $build = /* ]] || build="$root/$build"
echo "== Reliability tests ($build)"
exec "$root/.venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/reliability" \
  --build-dir "$build" "$@"
