#!/usr/bin/env bash
# Makes what a Windows build of the module compiles and links against, once per machine, and
# prints where it is: scripts/python3_windows.sh
# From CPython's own sources (Debian's python3.13 source package): the headers (Include/), the
# Windows pyconfig.h (PC/; the host's would say, among other things, that long has 8 bytes), and
# an import library for python3.dll, the stable ABI's library, made with dlltool from the list
# of what python3.dll exports (PC/python3dll.c; its data entries marked DATA).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=debian_source.sh
. "$root/scripts/debian_source.sh"

debian_version=3.13.15-1
upstream_version=3.13.15
tarball=python3.13_${upstream_version}.orig.tar.xz
tarball_sha256=1e66a7945a48390ee4c2a4268a0e4185884059a13c4aab6d148aa208deea4a76
dlltool=x86_64-w64-mingw32-dlltool

key=$(build_key "$debian_version" "$tarball_sha256" "$("$dlltool" --version | head -n 1)" \
                "$(distribution_release)")
prefix="$tarnvel_cache/python3-windows-$key"
current="$tarnvel_cache/python3-windows"
finished_build "$prefix" "$current" && exit 0
# Another process may be building it right now: wait for it, then look again.
lock_build "$prefix"
finished_build "$prefix" "$current" && exit 0

fetch_orig_tarball python3.13 "$debian_version" "$tarball" "$tarball_sha256"

rm -rf "$prefix"
mkdir -p "$prefix/lib"
source_dir="Python-$upstream_version"
tar -xf "$tarnvel_cache/$tarball" -C "$prefix" "$source_dir/Include" "$source_dir/PC/pyconfig.h.in" \
    "$source_dir/PC/python3dll.c"
mv "$prefix/$source_dir/Include" "$prefix/include"
mv "$prefix/$source_dir/PC/pyconfig.h.in" "$prefix/include/pyconfig.h"

{
  echo "LIBRARY python3.dll"
  echo "EXPORTS"
  sed -nE -e 's/^EXPORT_FUNC\(([A-Za-z0-9_]+)\)$/  \1/p' \
          -e 's/^EXPORT_DATA\(([A-Za-z0-9_]+)\)$/  \1 DATA/p' "$prefix/$source_dir/PC/python3dll.c"
} > "$prefix/lib/python3.def"
if ! grep -q ' PyModule_Create2$' "$prefix/lib/python3.def" ||
   ! grep -q ' PyExc_TypeError DATA$' "$prefix/lib/python3.def"; then
  echo "python3_windows: PC/python3dll.c no longer has the expected export list" >&2
  exit 1
fi
"$dlltool" -d "$prefix/lib/python3.def" -D python3.dll -l "$prefix/lib/libpython3.dll.a"
rm -rf "${prefix:?}/$source_dir"
finish_build "$prefix" "$current"
