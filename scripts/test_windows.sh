#!/usr/bin/env bash
# The Windows stage: scripts/test_windows.sh [-j N]
#   1. the cross build (cmake/mingw-w64-x86_64.cmake) of the core, the module and the C++ tests
#      against FFmpeg 8.1 cross-built for Windows (build/windows);
#   2. the module inspected (scripts/check_windows_module.sh): a .pyd that imports python3.dll,
#      FFmpeg's and the system's DLLs only and exports PyInit_tarnvel_rs alone;
#   3. the C++ tests under Wine (scripts/run_wine_tests.py), their clips made on the Linux side;
#   4. last, once the preset builds the tool: tarnvel.exe under Wine compared byte for byte with
#      the Linux tool built against the same FFmpeg 8.1 (scripts/compare_windows_tool.py).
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

# The preset's own setting says whether the tool is built, so the comparison cannot be skipped
# for an exe that went missing once the tool is part of the Windows build.
if ! grep -qx 'TARNVEL_BUILD_TOOLS:BOOL=ON' build/windows/CMakeCache.txt; then
  echo "== Windows: the tool is not built by the windows preset: nothing to compare yet"
  exit 0
fi
echo "== Windows: the tool under Wine against the Linux tool"
linux_tool=build/release-ffmpeg8/tools/tarnvel
# scripts/test.sh runs the FFmpeg 8.1 stage first, which builds it; run alone, this stage may not.
if [[ ! -x $linux_tool ]]; then scripts/build.sh release-ffmpeg8 -j "$jobs"; fi
# --self-check: the cases must all agree, and the same outputs with one byte planted must not.
"$root/.venv/bin/python" scripts/compare_windows_tool.py "$linux_tool" \
  build/windows/tools/tarnvel.exe "$ffmpeg/bin" -j "$jobs" --self-check \
  --wine-prefix build/windows/wine-prefix-tool
