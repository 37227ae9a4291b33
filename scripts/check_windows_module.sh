#!/usr/bin/env bash
# Checks the Windows build of the modules: scripts/check_windows_module.sh BUILD_DIR
# No Windows CPython can be had here, so they are inspected rather than imported. The core DLL
# both modules load must import from the FFmpeg DLLs and the system's own DLLs only (the GCC
# runtime, libstdc++ and winpthread are linked in); each .pyd from python3.dll (the stable
# ABI's, never a python3XY.dll), the core DLL and the system's DLLs only, and export exactly its
# init function. The install puts tarnvel_rs and the core into Lib/site-packages, the package
# beside them.
set -euo pipefail
build=${1:?usage: check_windows_module.sh BUILD_DIR}
binding="$build/src/binding"
objdump=x86_64-w64-mingw32-objdump
core_dll=libtarnvel_core.dll
fail() { echo "check_windows_module: $*" >&2; exit 1; }

system_dll='^(kernel32|msvcrt|advapi32|bcrypt|ws2_32|user32|shell32|ole32|secur32|ntdll)\.dll$'
ffmpeg_dll='^(avcodec|avformat|avutil|swscale)-[0-9]+\.dll$'

# check LIBRARY ALLOWED_PATTERN REQUIRED_DLL...: what LIBRARY imports, each DLL matching the
# pattern (lower-cased) and every required one among them; the import list is printed.
check_imports() {
  local library=$1 allowed=$2 dll lower
  shift 2
  [[ -f $library ]] || fail "$library: missing"
  mapfile -t imports < <("$objdump" -p "$library" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
  ((${#imports[@]})) || fail "$library: imports no DLL at all"
  for dll in "${imports[@]}"; do
    lower=${dll,,}
    [[ $lower =~ $allowed ]] || fail "$library: imports $dll, which it should not"
  done
  for dll in "$@"; do
    printf '%s\n' "${imports[@],,}" | grep -qx "${dll,,}" || fail "$library: does not import $dll"
  done
  echo "${imports[*]}"
}

check_exports() {
  local library=$1 expected=$2
  mapfile -t exports < <("$objdump" -p "$library" |
                         sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                         sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p')
  [[ ${#exports[@]} -eq 1 && ${exports[0]} == "$expected" ]] ||
    fail "$library: exports ${exports[*]:-nothing} instead of exactly $expected"
}

module_allowed="$system_dll|^python3\.dll$|^${core_dll//./\\.}$"
core_imports=$(check_imports "$binding/$core_dll" "$system_dll|$ffmpeg_dll")
rs_imports=$(check_imports "$binding/tarnvel_rs.pyd" "$module_allowed" python3.dll "$core_dll")
check_exports "$binding/tarnvel_rs.pyd" PyInit_tarnvel_rs
check_imports "$binding/tarnvel/_native.pyd" "$module_allowed" python3.dll "$core_dll" >/dev/null
check_exports "$binding/tarnvel/_native.pyd" PyInit__native

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" --component python_module >/dev/null
for file in tarnvel_rs.pyd "$core_dll" tarnvel/_native.pyd tarnvel/__init__.py; do
  [[ -f $staging/Lib/site-packages/$file ]] || fail "$file is not installed in Lib/site-packages"
done
echo "check_windows_module: the core imports $core_imports; tarnvel_rs.pyd imports $rs_imports;" \
     "each module exports its init function only"
