#!/usr/bin/env bash
# Proves that a Linux wheel stands alone:
#   scripts/check_linux_wheel.sh WHEEL REFERENCE_BUILD CLIP...
# 1. every ELF file in it looks for libraries inside the wheel only (RPATH/RUNPATH under
#    $ORIGIN), and abi3audit finds no call outside the stable ABI;
# 2. installed by pip into a fresh venv and run in a mount namespace where the system's FFmpeg
#    (every libav*/libsw*/libpostproc* file), the FFmpeg builds of the cache and this clone's
#    build trees are hidden, both module functions and its tarnvel command give, byte for
#    byte, what REFERENCE_BUILD (the release build against the same FFmpeg 8.1) gives;
# 3. there, hwdec="vaapi" loads the wheel's libva and looks for a render node, and with no GPU
#    it and hwdec="vulkan" end in the hardware-decoding failure.
# Needs root (unshare -m). Exits non-zero, saying why, when the wheel fails either.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=debian_source.sh
. "$root/scripts/debian_source.sh"
wheel=$(realpath "$1")
reference=$(realpath "$2")
shift 2
clips=("$@")
python=$root/.venv/bin/python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "wheel: $(basename "$wheel"), $(du -k "$wheel" | cut -f1) KB"

outside_runpaths() {
  local file entry status=0
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && "$python" -m zipfile -e "$wheel" .)
  while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'\x7fELF' || continue
    for entry in $(readelf -d "$file" | sed -nE 's/.*\((RPATH|RUNPATH)\).*\[(.*)\]/\2/p' | tr ':' ' '); do
      if [[ $entry != '$ORIGIN'* ]]; then
        echo "check_linux_wheel: ${file#"$work/unpacked/"} looks for libraries in $entry" >&2
        status=1
      fi
    done
  done < <(find "$work/unpacked" -type f -print0)
  return $status
}
outside_runpaths
"$python" -m abi3audit --assume-minimum-abi3 3.8 --summary "$wheel"

PYTHONPATH="$reference/src/binding" PYTHONNOUSERSITE=1 \
  "$python" "$root/tests/wheels/run_outputs.py" "$reference/tools/tarnvel" "${clips[@]}" \
  > "$work/reference.txt"

base_python=$("$python" -c 'import sys; print(sys._base_executable)')
"$base_python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index --no-deps "$wheel"

# Inside the namespace: hide, check the hiding works (the system's ffmpeg command, which
# links the system's libraries, must fail), then run the wheel.
cat > "$work/hidden.sh" <<HIDDEN
set -euo pipefail
mount --make-rprivate /
touch "$work/empty-file" && mkdir -p "$work/empty-dir"
find /lib /lib64 /usr/lib /usr/lib64 /usr/local/lib -xdev \\( -name 'libav*' -o -name 'libsw*' \\
     -o -name 'libpostproc*' \\) -type f 2>/dev/null |
  while IFS= read -r file; do mount --bind "$work/empty-file" "\$file"; done
for dir in "$tarnvel_cache" "$root/build"; do
  [[ -d \$dir ]] && mount --bind "$work/empty-dir" "\$dir"
done
if command -v ffmpeg > /dev/null && ffmpeg -version > /dev/null 2>&1; then
  echo "check_linux_wheel: the system's FFmpeg is still visible" >&2
  exit 1
fi
cd "$work"
PYTHONNOUSERSITE=1 "$work/venv/bin/python" "$root/tests/wheels/run_outputs.py" \\
  "$work/venv/bin/tarnvel" ${clips[*]@Q} > "$work/wheel.txt"
# Where the hardware devices are looked for: every file the hwdec runs open.
PYTHONNOUSERSITE=1 strace -f -qq -e trace=openat -o "$work/hwdec.trace" \
  "$work/venv/bin/python" -c "\$hwdec_probe" ${clips[0]@Q} vaapi vulkan > "$work/hwdec.txt"
HIDDEN
# shellcheck disable=SC2016
hwdec_probe='
import sys, tarnvel_rs
for hwdec in sys.argv[2:]:
    try:
        tarnvel_rs.detect_frames(sys.argv[1], hwdec=hwdec)
        print(f"{hwdec}: decoded")
    except RuntimeError as error:
        print(f"{hwdec}: {error}")
'
export hwdec_probe
unshare -m bash "$work/hidden.sh"

# VAAPI is in the wheel: its own libva is loaded and asked for a render node, which this
# machine (no GPU) lacks, so the run ends in the hardware-decoding failure. Vulkan is not in
# it (README): no decoder has a Vulkan configuration, and the run fails the same way.
hardware_decoding() {
  local device=$1
  grep -qxF "$device: unsupported operation: failed to enable hardware decoding (--hwdec $device)" \
    "$work/hwdec.txt" ||
    { echo "check_linux_wheel: hwdec=$device: $(grep "^$device:" "$work/hwdec.txt")" >&2; exit 1; }
}
hardware_decoding vaapi
hardware_decoding vulkan
grep -q 'tarnvel_rs\.libs/libva-[^/"]*\.so' "$work/hwdec.trace" ||
  { echo "check_linux_wheel: hwdec=vaapi did not load the wheel's libva" >&2; exit 1; }
grep -q '"/dev/dri/renderD128"' "$work/hwdec.trace" ||
  { echo "check_linux_wheel: hwdec=vaapi never looked for a VAAPI render node" >&2; exit 1; }
echo "hwdec: vaapi reaches the VAAPI device set-up (wheel's libva, /dev/dri/renderD128) and" \
     "fails as without a GPU; vulkan is not in the wheel"

# Both outputs are kept in build/wheel-check for a look (and the test's further checks).
mkdir -p "$root/build/wheel-check"
cp "$work/reference.txt" "$work/wheel.txt" "$root/build/wheel-check/"
if ! cmp -s "$work/reference.txt" "$work/wheel.txt"; then
  echo "check_linux_wheel: the installed wheel's outputs differ from $reference's:" >&2
  diff "$work/reference.txt" "$work/wheel.txt" | head -n 40 >&2 || true
  exit 1
fi
echo "wheel stands alone: $(grep -c '^== ' "$work/wheel.txt") clips, outputs equal to $reference's"
