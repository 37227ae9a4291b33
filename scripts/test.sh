#!/usr/bin/env bash
# The one test command: set-up, build, then every test. Exits non-zero on any failure.
#   1. the release build and the suites of scripts/test_suites.sh on it: C++ tests (CTest), the
#      Python module, the command-line tool and the reliability tests;
#   2. the same suites against FFmpeg 8.1, built from Debian's source package once per machine
#      (build/release-ffmpeg8);
#   3. the wheels and the sdist written to dist/, and the proof that each wheel stands alone
#      (scripts/test_wheels.sh);
#   4. the Windows cross build, its module inspected, its C++ tests under Wine and its tool
#      compared with the Linux one (build/windows);
#   5. the same code under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan);
#   6. brief libFuzzer runs of every fuzz target (build/fuzz, clang).
# The sanitizer and fuzz stages use the system's FFmpeg.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# One stage a line, in order.
scripts/setup.sh
# The tool's recipe tests in every stage encode with the FFmpeg 8.1 build's ffmpeg as well, so
# on a new machine it is built before the first stage.
echo "== FFmpeg 8.1: the libraries and the ffmpeg program" && scripts/ffmpeg8.sh linux > /dev/null
scripts/build.sh release
scripts/test_suites.sh build/release release --source-builds
scripts/test_ffmpeg8.sh
scripts/test_wheels.sh
scripts/test_windows.sh
scripts/test_sanitize.sh
# Every target for a short time, all at once: enough for a regression to show.
echo "== Brief fuzz runs" && scripts/fuzz.sh 25
