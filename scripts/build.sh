#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json: scripts/build.sh
# [release|release-ffmpeg8|windows|asan|fuzz] [cmake --build args...]. The build lands in
# build/<preset>; the Python module in build/<preset>/src/binding/. The presets against FFmpeg
# 8.1 first have scripts/ffmpeg8.sh (and for Windows scripts/python3_windows.sh) build what they
# need, once per machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
preset=${1:-release}
shift || true
# A build directory keeps the FFmpeg it was first configured with; one made against an older
# build of the cache is configured afresh.
configure=(cmake --preset "$preset")
ffmpeg=""
case $preset in
  *-ffmpeg8) ffmpeg=$(scripts/ffmpeg8.sh linux) ;;
  # The Windows tests compare with pictures made by the Linux ffmpeg of the same version.
  windows)
    scripts/ffmpeg8.sh linux >/dev/null
    scripts/python3_windows.sh >/dev/null
    ffmpeg=$(scripts/ffmpeg8.sh mingw)
    ;;
esac
cache="build/$preset/CMakeCache.txt"
if [[ -n $ffmpeg && -f $cache ]] && ! grep -qx "FFMPEG_LIBRARY_DIRS:INTERNAL=$ffmpeg/lib" "$cache"
then
  configure+=(--fresh)
fi
"${configure[@]}" >/dev/null
cmake --build --preset "$preset" "$@"
