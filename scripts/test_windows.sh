#!/usr/bin/env bash
# The Windows stage: scripts/test_windows.sh [-j N]
#   1. the cross build (cmake/mingw-w64-x86_64.cmake) of the core, the module, the tool and the
#      C++ tests against FFmpeg 8.1 cross-built for Windows (build/windows);
#   2. the module inspected (scripts/check_windows_module.sh): a .pyd that imports python3.dll,
#      FFmpeg's and the system's DLLs only and exports PyInit_tarnvel_rs alone;
#   3. the C++ tests under Wine (scripts/run_wine_tests.py), their clips made on the Linux side;
#   4. tarnvel.exe under Wine compared byte for byte with the Linux tool built against the same
#      FFmpeg 8.1 (scripts/compare_windows_tool.py), and shown to fail on a planted difference;
#   5. Ctrl+C, which Wine makes of SIGINT, stopping tarnvel.exe as it stops the Linux tool
#      (scripts/check_windows_stop.py).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
if [[ ${1:-} == -j ]]; then jobs=$2; fi

echo "== Windows: cross build"
ffmpeg=$(scripts/ffmpeg8.sh mingw -j "$jobs")
scripts/build.sh windows -j "$jobs"
echo "== Windows: the module"
scripts/check_windows_module.sh build/windows
echo "== Windows: C++ tests under Wine"
"$root/.venv/bin/python" scripts/run_wine_tests.py build/windows "$ffmpeg/bin" -j "$jobs"

echo "== Windows: the tool under Wine against the Linux tool"
# Brought up to date here too, for a run of this stage alone (scripts/test.sh has built it).
scripts/build.sh release-ffmpeg8 --target tarnvel -j "$jobs"
# --self-check: the cases must all agree, and the same outputs with one byte planted must not.
"$root/.venv/bin/python" scripts/compare_windows_tool.py build/release-ffmpeg8/tools/tarnvel \
  build/windows/tools/tarnvel.exe "$ffmpeg/bin" -j "$jobs" --self-check \
  --wine-prefix build/windows/wine-prefix-tool
echo "== Windows: Ctrl+C stops the tool under Wine as it stops the Linux one"
"$root/.venv/bin/python" scripts/check_windows_stop.py build/release-ffmpeg8/tools/tarnvel \
  build/windows/tools/tarnvel.exe "$ffmpeg/bin" --wine-prefix build/windows/wine-prefix-tool
