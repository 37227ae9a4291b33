#!/usr/bin/env bash
# The Windows stage: scripts/test_windows.sh [-j N]
#   1. the cross build (cmake/mingw-w64-x86_64.cmake) of the core, the module and the C++ tests
#      against FFmpeg 8.1 cross-built for Windows (build/windows);
#   2. the module inspected (scripts/check_windows_module.sh): a .pyd that imports python3.dll,
#      FFmpeg's and the system's DLLs only and exports PyInit_tarnvel_rs alone;
#   3. the C++ tests under Wine (scripts/run_wine_tests.py), their clips made on the Linux side.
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
