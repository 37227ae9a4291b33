#!/usr/bin/env bash
# Runs the command-line tool's tests against a built tree: scripts/test_cli.sh [build dir]
# (default build/release; a bare name means build/<name>). Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
shift || true
for candidate in "$build" "$root/$build" "$root/build/$build"; do
  if [[ -d $candidate ]]; then
    build=$candidate
    break
  fi
done
if [[ ! -x $build/tools/tarnvel ]]; then
  echo "test_cli: $build/tools/tarnvel is missing; build first (scripts/build.sh)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
cd "$root"
exec "$root/.venv/bin/python" -m pytest tests/cli -q -p no:cacheprovider --build-dir "$build" "$@"
