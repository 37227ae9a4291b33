"""Assembles the Windows wheel from the cross build (scikit-build-core cannot make one here):

    python scripts/windows_wheel.py DIST BUILD FFMPEG_PREFIX

BUILD is the `windows` preset's build, FFMPEG_PREFIX the MinGW FFmpeg 8.1 of scripts/ffmpeg8.sh.
What pip puts into site-packages: tarnvel_rs.pyd, the package tarnvel (with its _native.pyd),
the core DLL and the FFmpeg DLLs (dav1d inside avcodec) beside tarnvel_rs.pyd, where Windows
looks for what a module loads. What pip puts into Scripts\\: tarnvel.exe and the DLLs it loads,
again beside it. The GCC runtime, libstdc++, winpthread and zlib are linked in statically, so
their licences come along with FFmpeg's, dav1d's and the project's.
"""

import base64
import hashlib
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TAG = "cp38-abi3-win_amd64"
SYSTEM_LICENCES = {
    "gcc-runtime/copyright": "/usr/share/doc/gcc-mingw-w64-base/copyright",
    "winpthread/copyright": "/usr/share/doc/mingw-w64-common/copyright",
    "zlib/copyright": "/usr/share/doc/libz-mingw-w64/copyright",
}


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\s*\([^)]*\bVERSION\s+([0-9][0-9.]*)", text).group(1)


def metadata(dist, release):
    """The core metadata scikit-build-core wrote for the Linux wheel beside it in DIST: one
    description of the project, whichever wheel."""
    linux = sorted(dist.glob(f"tarnvel_rs-{release}-*manylinux*.whl"))
    if not linux:
        sys.exit("windows_wheel: build the Linux wheel first (scripts/wheels.sh linux)")
    with zipfile.ZipFile(linux[-1]) as archive:
        return archive.read(f"tarnvel_rs-{release}.dist-info/METADATA")


def installed_module_files(build):
    """site-packages as `cmake --install` lays it out for Windows: {wheel path: file}."""
    staging = Path(tempfile.mkdtemp())
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(staging),
                    "--component", "python_module"], check=True, stdout=subprocess.DEVNULL)
    site = staging / "Lib" / "site-packages"
    return {p.relative_to(site).as_posix(): p for p in site.rglob("*") if p.is_file()}


def contents(dist, build, ffmpeg, release):
    files = installed_module_files(build)
    dlls = sorted((ffmpeg / "bin").glob("*.dll"))
    scripts = f"tarnvel_rs-{release}.data/scripts"
    files[f"{scripts}/tarnvel.exe"] = build / "tools" / "tarnvel.exe"
    for dll in dlls:
        files[dll.name] = dll
        files[f"{scripts}/{dll.name}"] = dll
    info = f"tarnvel_rs-{release}.dist-info"
    licences = {f"{info}/licenses/LICENSE": ROOT / "LICENSE"}
    for licence in sorted((ffmpeg / "share" / "licenses").rglob("*")):
        if licence.is_file():
            relative = licence.relative_to(ffmpeg / "share" / "licenses").as_posix()
            licences[f"{info}/licenses/{relative}"] = licence
    for name, path in SYSTEM_LICENCES.items():
        licences[f"{info}/licenses/{name}"] = Path(path)
    files.update(licences)
    generated = {
        f"{info}/METADATA": metadata(dist, release),
        f"{info}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: tarnvel_rs scripts/windows_wheel.py\n"
                          f"Root-Is-Purelib: false\nTag: {TAG}\n").encode(),
    }
    return {name: path.read_bytes() for name, path in files.items()} | generated, info


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def main():
    dist, build, ffmpeg = (Path(argument).resolve() for argument in sys.argv[1:4])
    release = version()
    files, info = contents(dist, build, ffmpeg, release)
    record = "".join(record_line(name, data) for name, data in sorted(files.items()))
    record += f"{info}/RECORD,,\n"
    wheel = dist / f"tarnvel_rs-{release}-{TAG}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in sorted(files.items()):
            archive.writestr(name, data)
        archive.writestr(f"{info}/RECORD", record)
    print(wheel)


if __name__ == "__main__":
    main()
