#!/usr/bin/env bash
# Proves that a Linux wheel stands alone:
#   scripts/check_linux_wheel.sh WHEEL REFERENCE_BUILD CLIP...
# 1. every ELF file in it looks for libraries inside the wheel only (RPATH/RUNPATH under
#    $ORIGIN), and abi3audit finds no call outside the stable ABI;
# 2. installed by pip into a fresh venv and run in a mount namespace where the system's FFmpeg
#    (every libav*/libsw*/libpostproc* file), the FFmpeg builds of the cache and this clone's
#    build trees are hidden, both module functions and its tarnvel command give, byte for
#    byte, what REFERENCE_BUILD (the release build against the same FFmpeg 8.1) gives.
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
HIDDEN
unshare -m bash "$work/hidden.sh"

# Both outputs are kept in build/wheel-check for a look (and the test's further checks).
mkdir -p "$root/build/wheel-check"
cp "$work/reference.txt" "$work/wheel.txt" "$root/build/wheel-check/"
if ! cmp -s "$work/reference.txt" "$work/wheel.txt"; then
  echo "check_linux_wheel: the installed wheel's outputs differ from $reference's:" >&2
  diff "$work/reference.txt" "$work/wheel.txt" | head -n 40 >&2 || true
  exit 1
fi
echo "wheel stands alone: $(grep -c '^== ' "$work/wheel.txt") clips, outputs equal to $reference's"
