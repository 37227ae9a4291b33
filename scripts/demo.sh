#!/usr/bin/env bash
# The main job on a sample: set-up, build, make a short clip with three hard cuts from FFmpeg's
# lavfi sources, and print its cut list through the Python module and the tarnvel command.
#   scripts/demo.sh [preset, default release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
name=${1:-release}

scripts/setup.sh
# The demo needs the module and the tool alone, not the whole preset (tests, benchmarks).
scripts/build.sh "$name" --target tarnvel_rs tarnvel
build="$root/build/$name"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/sample.mkv"
# Four one-second scenes at 25 fps that share nothing, so new scenes start at 0, 25, 50 and 75.
"$root/.venv/bin/python" tests/clip_recipes.py demo "$clip"

"$root/.venv/bin/python" - "$build/src/binding" "$clip" <<'PY'
import sys

sys.path.insert(0, sys.argv[1])
import tarnvel_rs

clip = sys.argv[2]
print("sample: four 1-second scenes at 25 fps (new scenes at frames 0, 25, 50, 75)")
print("detect_frames:", tarnvel_rs.detect_frames(clip))
lines = tarnvel_rs.detect_pass(clip).splitlines()[3:]
print(f"detect_pass: {len(lines)} frames, 'i' at", [k for k, line in enumerate(lines) if line == "i"])
PY

tool="$build/tools/tarnvel"
cd "$work"
echo
echo "$ tarnvel sample.mkv"
"$tool" sample.mkv
echo "$ tarnvel -f csv sample.mkv"
"$tool" -f csv sample.mkv
echo "$ tarnvel -f json - < sample.mkv"
"$tool" -f json - <sample.mkv
