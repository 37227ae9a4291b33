#!/usr/bin/env bash
# The release build against FFmpeg 8.1 (scripts/ffmpeg8.sh builds it once per machine) and its
# C++, Python, command-line tool and reliability suites: scripts/test_ffmpeg8.sh [-j N]
# The build lands in build/release-ffmpeg8, apart from the system FFmpeg's build/release.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then jobs=$2; fi
build=build/release-ffmpeg8

echo "== FFmpeg 8.1: build"
scripts/build.sh release-ffmpeg8 -j "$jobs"
echo "== FFmpeg 8.1: C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "== FFmpeg 8.1: Python tests"
scripts/test_python.sh "$build"
echo "== FFmpeg 8.1: command-line tool tests"
scripts/test_cli.sh "$build"
scripts/test_reliability.sh "$build"
