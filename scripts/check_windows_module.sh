#!/usr/bin/env bash
# Checks the Windows build of the module: scripts/check_windows_module.sh BUILD_DIR
# No Windows CPython can be had here, so it is inspected rather than imported: the .pyd must
# import from the FFmpeg DLLs, python3.dll (the stable ABI's, never a python3XY.dll) and the
# system's own DLLs only (the GCC runtime, libstdc++ and winpthread are linked in), export
# exactly PyInit_tarnvel_rs, and install into Lib/site-packages.
set -euo pipefail
build=${1:?usage: check_windows_module.sh BUILD_DIR}
module="$build/src/binding/tarnvel_rs.pyd"
objdump=x86_64-w64-mingw32-objdump
fail() { echo "check_windows_module: $module: $*" >&2; exit 1; }

[[ -f $module ]] || fail "missing"
headers=$("$objdump" -p "$module")

mapfile -t imports < <(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers")
((${#imports[@]})) || fail "imports no DLL at all"
system_dll='^(kernel32|msvcrt|advapi32|bcrypt|ws2_32|user32|shell32|ole32|secur32|ntdll)\.dll$'
ffmpeg_dll='^(avcodec|avformat|avutil|swscale)-[0-9]+\.dll$'
saw_python3=no
for dll in "${imports[@]}"; do
  lower=${dll,,}
  if [[ $lower == python3.dll ]]; then
    saw_python3=yes
  elif [[ ! $lower =~ $system_dll && ! $lower =~ $ffmpeg_dll ]]; then
    fail "imports $dll, which is neither FFmpeg's, python3.dll nor the system's"
  fi
done
[[ $saw_python3 == yes ]] || fail "does not import python3.dll"

mapfile -t exports < <(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
                       sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p')
[[ ${#exports[@]} -eq 1 && ${exports[0]} == PyInit_tarnvel_rs ]] ||
  fail "exports ${exports[*]:-nothing} instead of exactly PyInit_tarnvel_rs"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" --component python_module >/dev/null
[[ -f $staging/Lib/site-packages/tarnvel_rs.pyd ]] ||
  fail "is not installed as Lib/site-packages/tarnvel_rs.pyd"
echo "check_windows_module: imports ${imports[*]}; exports PyInit_tarnvel_rs only"
