#!/usr/bin/env bash
# Runs the Python module's tests (tests/python) with the project's .venv interpreter against the
# module built in <build dir>/src/binding, building it first if it is out of date.
#   scripts/test_python.sh [build dir, default build/release] [pytest args...]
# Exits non-zero on any failure, and also when pytest collects no test at all.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
shift || true
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
python="$root/.venv/bin/python"

if [[ ! -x "$python" ]]; then
  echo "test_python: $python is missing; run scripts/setup.sh first" >&2
  exit 1
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "test_python: $build is not a configured build; run scripts/build.sh first" >&2
  exit 1
fi
cmake --build "$build" --target tarnvel_rs

status=0
"$python" -m pytest "$root/tests/python" --build-dir "$build" -p no:cacheprovider "$@" || status=$?
if ((status == 5)); then
  echo "test_python: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
