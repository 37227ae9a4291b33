#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: scripts/build.sh
# [release|release-ffmpeg8|asan|fuzz] [cmake --build args...]. The build lands in
# build/<preset>; the Python module in build/<preset>/src/binding/. A preset against FFmpeg 8.1
# first has scripts/ffmpeg8.sh build that (once per machine).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
preset=${1:-release}
shift || true
case $preset in
  *-ffmpeg8) scripts/ffmpeg8.sh linux >/dev/null ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "$@"
