#!/usr/bin/env bash
# Installs what the build, the tests, the benchmarks and the demo need, when it is missing:
# native libraries and tools from Debian packages (apt-get as root, or through sudo), and the
# Python side into the project's own virtual environment (.venv), leaving the user's Python alone.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
python=${PYTHON:-python3}

debian_packages=(
  g++ cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  python3-dev python3-venv python3-av
  mesa-vulkan-drivers libvulkan1
  clang-19 libclang-rt-19-dev valgrind
  mate-backgrounds
  # FFmpeg 8.1 from source (scripts/ffmpeg8.sh) and the Windows stage (scripts/test_windows.sh)
  nasm xz-utils g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  # dav1d inside it (scripts/ffmpeg8.sh), https and VAAPI for the Linux wheel
  meson libssl-dev libva-dev
  # the thumbnail page's browser test
  chromium
  # the Matroska remuxes of the rate tests
  mkvtoolnix
)

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then
    apt_get=(apt-get)
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    apt_get=(sudo apt-get)
  else
    echo "setup: cannot install packages (not root, no password-less sudo). Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -x "$venv/bin/python" ]]; then
  echo "setup: creating the virtual environment $venv"
  "$python" -m venv "$venv"
fi
if ! "$venv/bin/python" -m pip install -q --disable-pip-version-check \
    -r "$root/requirements-dev.txt"; then
  echo "setup: pip could not install requirements-dev.txt into $venv" >&2
  exit 1
fi
