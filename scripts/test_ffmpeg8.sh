#!/usr/bin/env bash
# The release build against FFmpeg 8.1 (scripts/ffmpeg8.sh builds it once per machine) and the
# suites of scripts/test_suites.sh on it: scripts/test_ffmpeg8.sh [-j N]
# The build lands in build/release-ffmpeg8, apart from the system FFmpeg's build/release.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then jobs=$2; fi

echo "== FFmpeg 8.1: build"
scripts/build.sh release-ffmpeg8 -j "$jobs"
scripts/test_suites.sh build/release-ffmpeg8 "FFmpeg 8.1" -j "$jobs"
