#!/usr/bin/env bash
# Configures and builds one flavour of the project: scripts/build.sh [release|<dir name>] [cmake args...]
# The build lands in build/<name>; the Python module in build/<name>/src/binding/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=${1:-release}
shift || true
build="$root/build/$name"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPython3_EXECUTABLE="$root/.venv/bin/python" \
  -DTARNVEL_BUILD_TESTS=ON -DTARNVEL_BUILD_BENCHMARKS=ON "$@" >/dev/null
cmake --build "$build"
