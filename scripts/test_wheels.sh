#!/usr/bin/env bash
# The distributions and the proof that they stand alone: scripts/test_wheels.sh
#   1. scripts/wheels.sh writes the Linux wheel, the sdist and the Windows wheel to dist/, and
#      their sizes are printed;
#   2. the Linux wheel, installed into a fresh venv where no FFmpeg library but its own can be
#      found, gives the bytes build/release-ffmpeg8 gives (scripts/check_linux_wheel.sh), and
#      what it cannot decode fails with the usual errors;
#   3. the Windows wheel, laid out as pip installs it, has every DLL it imports where Windows
#      finds it, and its Scripts\tarnvel.exe under Wine gives the Linux tool's bytes
#      (scripts/check_windows_wheel.py);
#   4. pip builds the sdist into a fresh venv against the system's FFmpeg, and it runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Wheels: build"
scripts/build.sh release-ffmpeg8 > /dev/null
scripts/wheels.sh linux sdist windows
du -h dist/*

echo "== Wheels: the Linux wheel stands alone"
mapfile -t clips < <(tests/wheels/make_clips.sh "$work/clips")
scripts/check_linux_wheel.sh dist/tarnvel_rs-*-manylinux_*.whl build/release-ffmpeg8 \
  "${clips[@]}"
# What the wheel does not decode fails as a build without it does: an unknown codec and an
# unknown container, each with its own message.
grep -A1 '^== wmv2.asf' build/wheel-check/wheel.txt | grep -q 'failed to find video decoder'
grep -A1 '^== flv1.swf' build/wheel-check/wheel.txt | grep -q 'failed to open input'

echo "== Wheels: the Windows wheel stands alone"
"$root/.venv/bin/python" scripts/check_windows_wheel.py dist/tarnvel_rs-*-win_amd64.whl \
  build/release-ffmpeg8/tools/tarnvel "${clips[@]}" --wine-prefix build/windows/wine-prefix-wheel

echo "== Wheels: the sdist builds against the system's FFmpeg"
python=$root/.venv/bin/python
"$("$python" -c 'import sys; print(sys._base_executable)')" -m venv "$work/sdist-venv"
"$work/sdist-venv/bin/python" -m pip install -q dist/tarnvel_rs-*.tar.gz > "$work/sdist.log" 2>&1 ||
  { tail -n 30 "$work/sdist.log" >&2; exit 1; }
"$work/sdist-venv/bin/python" -c 'import sys, tarnvel, tarnvel_rs; print(tarnvel_rs.detect_frames(sys.argv[1]))' \
  "${clips[0]}"
"$work/sdist-venv/bin/tarnvel" "${clips[0]}" > /dev/null
echo "sdist: built and run"
