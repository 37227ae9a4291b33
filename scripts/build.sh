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
# A build directory keeps the FFmpeg it was first configured with; one made against an older
# build of the cache is configured afresh.
configure=(cmake --preset "$preset")
case $preset in
  *-ffmpeg8)
    ffmpeg=$(scripts/ffmpeg8.sh linux)
    cache="build/$preset/CMakeCache.txt"
    if [[ -f $cache ]] && ! grep -qx "FFMPEG_LIBRARY_DIRS:INTERNAL=$ffmpeg/lib" "$cache"; then
      configure+=(--fresh)
    fi
    ;;
esac
"${configure[@]}" >/dev/null
cmake --build --preset "$preset" "$@"
