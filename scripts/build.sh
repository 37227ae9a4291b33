#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: scripts/build.sh [release|asan|fuzz]
# [cmake --build args...]. The build lands in build/<preset>; the Python module in
# build/<preset>/src/binding/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
preset=${1:-release}
shift || true
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "$@"
