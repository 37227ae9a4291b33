"""Proves, on Linux, that the Windows wheel stands alone:

    python scripts/check_windows_wheel.py WHEEL LINUX_TOOL CLIP... [--wine-prefix DIR]

1. its RECORD lists every file with its hash and size, and nothing else; abi3audit passes;
2. laid out as pip installs it (Lib/site-packages and Scripts), every DLL that a .pyd, .dll or
   .exe in it imports is found where Windows looks: beside it, in site-packages for the
   package's module (the package adds that folder), python3.dll for the modules, or among the
   DLLs Windows itself provides (objdump -p);
3. Scripts\\tarnvel.exe under Wine, with no PATH setting, writes for every clip the bytes and
   exit status the Linux tool of the same FFmpeg writes;
4. its FFmpeg has the d3d11va and dxva2 hwaccels, and `--hwdec d3d11va|dxva2` under Wine (no GPU)
   ends in the hardware-decoding failure (status 13).
No Windows CPython can be had here, so the .pyd files are checked, not imported.
"""

import argparse
import base64
import contextlib
import csv
import hashlib
import io
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_wine_tests  # noqa: E402

# The DLLs of Windows itself that these binaries may import.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "bcrypt.dll", "ws2_32.dll",
               "user32.dll", "shell32.dll", "ole32.dll", "secur32.dll", "ntdll.dll",
               "crypt32.dll", "ncrypt.dll", "gdi32.dll", "shlwapi.dll", "psapi.dll"}
FORMATS = ("cuts", "pass", "json")
HARDWARE_DEVICES = ("d3d11va", "dxva2")
# The device-bound ones of each: d3d11va2 is the hwaccel a d3d11va device decodes with.
HWACCELS = ("h264_d3d11va2", "hevc_d3d11va2", "h264_dxva2", "hevc_dxva2")
UNSUPPORTED_STATUS = 13


def fail(message):
    sys.exit(f"check_windows_wheel: {message}")


def check_record(archive):
    names = [info.filename for info in archive.infolist() if not info.is_dir()]
    record_name = next(name for name in names if name.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.StringIO(archive.read(record_name).decode())))
    listed = {row[0] for row in rows}
    if listed != set(names):
        fail(f"RECORD and the archive differ: {sorted(listed ^ set(names))}")
    for name, digest, size in rows:
        if name == record_name:
            continue
        data = archive.read(name)
        expected = "sha256=" + base64.urlsafe_b64encode(
            hashlib.sha256(data).digest()).rstrip(b"=").decode()
        if digest != expected or int(size) != len(data):
            fail(f"RECORD has the wrong hash or size for {name}")
    print(f"RECORD: {len(rows)} files, hashes and sizes right")


def lay_out(archive, prefix):
    """Where pip puts each file: .data/scripts into Scripts, the rest into site-packages."""
    site = prefix / "Lib" / "site-packages"
    for info in archive.infolist():
        if info.is_dir():
            continue
        parts = info.filename.split("/")
        if parts[0].endswith(".data") and parts[1] == "scripts":
            target = prefix / "Scripts" / Path(*parts[2:])
        else:
            target = site / info.filename
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(archive.read(info))
    return site


def imports(binary):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)], check=True,
                          capture_output=True, text=True).stdout
    return [line.split("DLL Name:")[1].strip() for line in dump.splitlines() if "DLL Name:" in line]


def check_imports(prefix, site):
    binaries = [p for p in prefix.rglob("*") if p.suffix.lower() in {".pyd", ".dll", ".exe"}]
    for binary in binaries:
        folders = [binary.parent] + ([site] if binary.parent == site / "tarnvel" else [])
        present = {p.name.lower() for folder in folders for p in folder.iterdir()}
        allowed = SYSTEM_DLLS | ({"python3.dll"} if binary.suffix == ".pyd" else set())
        for dll in imports(binary):
            if dll.lower() not in present | allowed:
                fail(f"{binary.relative_to(prefix)} imports {dll}, which is neither beside it"
                     " nor part of Windows")
    print(f"DLL imports: {len(binaries)} binaries, every DLL found where Windows looks")


def run(command, cwd, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=600)
    return done.returncode, done.stdout


@contextlib.contextmanager
def wine_session(wine_prefix, work):
    """The environment of a started Wine prefix without a PATH setting, stopped afterwards."""
    env = run_wine_tests.wine_environment(wine_prefix, work)
    env.pop("WINEPATH", None)
    run_wine_tests.start_prefix(env)
    try:
        yield env
    finally:
        subprocess.run(["wineserver", "--kill"], env=env, capture_output=True)


def compare_tool(exe, linux_tool, clips, env):
    compared = 0
    for clip in clips:
        for output_format in FORMATS:
            # Relative names: both tools then print the same input names.
            arguments = ["-f", output_format, clip.name]
            windows = run(["wine", str(exe), *arguments], clip.parent, env)
            linux = run([str(linux_tool), *arguments], clip.parent)
            if windows != linux:
                fail(f"tarnvel.exe -f {output_format} {clip.name}: status and output "
                     f"{windows} differ from the Linux tool's {linux}")
            compared += 1
    print(f"Scripts\\tarnvel.exe under Wine: {compared} runs, bytes and statuses equal to Linux")


def check_hardware_devices(exe, clip, env):
    """The wheel's FFmpeg knows the Windows devices: with no GPU under Wine, a hwdec run ends
    in the hardware-decoding failure, as it would with no such device, and names nothing
    unknown."""
    for device in HARDWARE_DEVICES:
        done = subprocess.run(["wine", str(exe), "--hwdec", device, clip.name], cwd=clip.parent,
                              env=env, capture_output=True, timeout=600)
        expected = f"failed to enable hardware decoding (--hwdec {device})".encode()
        if done.returncode != UNSUPPORTED_STATUS or expected not in done.stderr:
            fail(f"tarnvel.exe --hwdec {device}: status {done.returncode}, {done.stderr!r}")
        print(f"Scripts\\tarnvel.exe --hwdec {device} under Wine: status {done.returncode},"
              f" {done.stderr.decode().strip()}")


def check_hwaccels(site):
    """Each hwdec device of the Windows wheel is compiled into its FFmpeg, not only named."""
    avcodec = next(site.glob("avcodec-*.dll")).read_bytes()
    missing = [name for name in HWACCELS if b"\0" + name.encode() + b"\0" not in avcodec]
    if missing:
        fail(f"{', '.join(missing)} not in the wheel's avcodec DLL")
    print(f"hwaccels: {', '.join(HWACCELS)} in the wheel's avcodec DLL")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("wheel", type=Path)
    parser.add_argument("linux_tool", type=Path)
    parser.add_argument("clips", type=Path, nargs="+")
    parser.add_argument("--wine-prefix", type=Path)
    args = parser.parse_args()
    print(f"wheel: {args.wheel.name}, {args.wheel.stat().st_size // 1024} KB")
    subprocess.run([sys.executable, "-m", "abi3audit", "--assume-minimum-abi3", "3.8",
                    "--summary", str(args.wheel)], check=True)
    work = Path(tempfile.mkdtemp())
    try:
        with zipfile.ZipFile(args.wheel) as archive:
            check_record(archive)
            site = lay_out(archive, work / "env")
        check_imports(work / "env", site)
        check_hwaccels(site)
        clips = [clip.resolve() for clip in args.clips]
        exe = work / "env" / "Scripts" / "tarnvel.exe"
        with wine_session((args.wine_prefix or work / "wine-prefix").resolve(), work) as env:
            compare_tool(exe, args.linux_tool.resolve(), clips, env)
            check_hardware_devices(exe, clips[0], env)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
