#!/usr/bin/env python3
"""Runs the Linux tool and the Windows tool (under Wine) on the same clips with the same
arguments and compares, byte for byte, what each run gave: its exit status, its standard output
and standard error, and every file it wrote (names and bytes).
    scripts/compare_windows_tool.py LINUX_TOOL WINDOWS_TOOL_EXE DLL_DIR [-j N]
        [--plant-difference | --self-check] [--wine-prefix DIR] [--no-wine] [--keep]

LINUX_TOOL is the tool built against the FFmpeg the DLLs come from (build/release-ffmpeg8), so
that the same decoders give the same pictures on both sides. WINDOWS_TOOL_EXE runs in a Wine
prefix of its own, with the FFmpeg DLLs of DLL_DIR beside it. The clips are made here, at run
time, with the system's ffmpeg command.

Every case runs each side in a directory of its own holding the same clips, from that directory
and with relative names, so that texts holding an input's name are the same bytes on both sides.
A few cases spell a name as only Windows can (a "\\\\?\\" path, a backslash): the Linux side gets
its own spelling of the same name, and its texts are compared in the Windows spelling. The cases
that have no Linux equivalent (names that differ only in case) say what the Windows run must give.

--plant-difference changes one byte of the Windows side's standard output in the first case
before comparing: the run must then fail, which shows that the comparison compares something.
--self-check does both in one go, the cases run once: it exits 0 only when the comparison as run
finds no difference and the same outputs with the planted byte do fail. --no-wine runs
WINDOWS_TOOL_EXE as a native program (DLL_DIR unused), to check this script with a Linux build on
both sides.

Exit status: 0 when every case gave the same on both sides; 1 when any case differs, a Windows
run crashed or hung, or a case did not do on Linux what the table expects of it; 2 for bad
arguments or when the clips cannot be made.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
import run_wine_tests  # noqa: E402
from clip_recipes import THREE_SCENES, scenes  # noqa: E402

# One run of either tool may take this long before it counts as hung; the clips are small, and a
# run under Wine takes a few seconds at most.
RUN_TIMEOUT = 180
# Making one clip may take this long.
FFMPEG_TIMEOUT = 120
# The locale both sides run in. Wine converts the command line and file names between the Unix
# side and Windows by the Unix locale's character set, so it must be UTF-8 for a non-ASCII
# argument to reach the Windows tool as the Linux tool gets it.
LOCALE = "C.UTF-8"

# The clip whose name is not ASCII and holds a space.
UNICODE_CLIP = "scènes ü.mp4"


# ---------------------------------------------------------------------------------------------
# Clips

# Clips made from lavfi sources: name -> ffmpeg arguments after the input.
SOURCE_CLIPS = {
    # MPEG-4 Part 2: a pattern, bars, a plain colour and a moving pattern.
    "cuts.mp4": ["-f", "lavfi", "-i",
                 scenes("320x240", 25, ("testsrc", 1.2), ("smptebars", 1.2),
                              ("color:c=0x3060a0", 1.2), ("testsrc2", 1.2)),
                 "-c:v", "mpeg4", "-q:v", "4"],
    # H.264 with three scenes; the moving bars keep the last scene from being one still.
    "scenes.mkv": ["-f", "lavfi", "-i", scenes("320x240", 25, *THREE_SCENES),
                   "-c:v", "libx264", "-preset", "ultrafast"],
    # Frames ever further apart on a 90 kHz clock: times in fractions of a millisecond. Set on
    # the output side, as the command would smooth a jump in its input's timestamps.
    "variable.mp4": ["-f", "lavfi", "-i",
                     scenes("160x120", 25, ("testsrc2", 1.6), ("smptebars", 1.6),
                                  ("testsrc", 1.6)),
                     "-vf", "settb=1/90000,setpts='(N/25+N*N/7000)/TB'",
                     "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000",
                     "-video_track_timescale", "90000",
                     "-c:v", "libx264", "-preset", "ultrafast"],
    # 30000/1001 with cuts past the first minute, where drop-frame timecodes skip labels.
    "ntsc.mp4": ["-f", "lavfi", "-i",
                 scenes("160x120", "30000/1001", ("testsrc2", 61), ("smptebars", 1),
                              ("testsrc", 1)),
                 "-c:v", "libx264", "-preset", "ultrafast"],
    "tone.wav": ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-ar", "8000"],
    # The index in front, so that a file cut through its media data still opens.
    "whole.mp4": ["-f", "lavfi", "-i",
                  scenes("96x64", 25, ("testsrc2", 1), ("smptebars", 1)),
                  "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                  "-movflags", "+faststart"],
    # Keyframes every 250 frames, for a transport stream cut inside its first group of pictures.
    "gop.ts": ["-f", "lavfi", "-i",
               scenes("320x240", 25, ("testsrc2", 6), ("smptebars", 6)),
               "-c:v", "libx264", "-preset", "ultrafast", "-g", "250"],
}

# Clips made from the clips above: name -> (source, ffmpeg output arguments).
DERIVED_CLIPS = {
    # Raw H.264: frames without timestamps.
    "untimed.h264": ("scenes.mkv", ["-c", "copy", "-f", "h264"]),
    # IVF: a time base but no average frame rate, and one frame, so that no rate can be
    # taken from the timestamps either: the EDL refuses it.
    "rateless.ivf": ("scenes.mkv", ["-c:v", "libvpx", "-frames:v", "1"]),
    UNICODE_CLIP: ("scenes.mkv", ["-c", "copy"]),
    # Two inputs of the same name in two folders, for --keep-folders.
    "a/clip.mkv": ("scenes.mkv", ["-c", "copy"]),
    "b/clip.mkv": ("cuts.mp4", ["-c", "copy"]),
}


def run_ffmpeg(*args):
    # Checked output: a clip that cannot be made says why.
    result = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                             *map(str, args)], capture_output=True, text=True,
                            errors="replace", timeout=FFMPEG_TIMEOUT)
    if result.returncode != 0:
        raise ClipError(f"ffmpeg {' '.join(map(str, args))} failed: {result.stderr.strip()}")


class ClipError(Exception):
    pass


def make_clips(directory: Path, jobs: int):
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(lambda item: run_ffmpeg(*item[1], directory / item[0]),
                      SOURCE_CLIPS.items()))
        for name in DERIVED_CLIPS:
            (directory / name).parent.mkdir(parents=True, exist_ok=True)
        list(pool.map(lambda item: run_ffmpeg("-i", directory / item[1][0], *item[1][1],
                                              directory / item[0]),
                      DERIVED_CLIPS.items()))

    whole = (directory / "whole.mp4").read_bytes()
    media_data = whole.index(b"mdat")
    if media_data > len(whole) // 2:
        raise ClipError("whole.mp4 was expected to have its index before its media data")
    # Cut through the media data: the index promises samples past the end of the file.
    (directory / "truncated.mp4").write_bytes(whole[: media_data + (len(whole) - media_data) // 2])
    # Without its first 400 transport packets, as a partial download: every packet before the
    # next keyframe refers to pictures that are gone.
    (directory / "cut_gop.ts").write_bytes((directory / "gop.ts").read_bytes()[400 * 188:])
    (directory / "garbage.mkv").write_bytes(
        bytes((i * 2654435761 >> 13) & 0xFF for i in range(64 * 1024)))
    # A file named "-", read as "./-".
    shutil.copy(directory / "cuts.mp4", directory / "-")


def clip_files(directory: Path):
    return sorted(p.relative_to(directory) for p in directory.rglob("*") if p.is_file())


def clip_digests(directory: Path):
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest()
            for name in clip_files(directory)}


def clip_inodes(directory: Path):
    return {((directory / name).stat().st_dev, (directory / name).stat().st_ino)
            for name in clip_files(directory)}


# ---------------------------------------------------------------------------------------------
# Cases

# Names in an argument that each side spells its own way (spelt()): the case's own directory,
# absolute, in Windows' two namespace forms, and the folder separator.
WIN32_NAMESPACE = "{nt}"
DEVICE_NAMESPACE = "{device}"
SEPARATOR = "{sep}"


@dataclass
class WindowsRefusal:
    """What a case with no Linux equivalent (a file system that folds case) must give under
    Wine: this status and standard error, nothing on standard output, and no file written."""
    status: int
    stderr: bytes


@dataclass
class Case:
    args: list
    # The exit status the Linux tool must give: a case that does not do on Linux what it is
    # there for (a clip that failed to be what it should) would otherwise compare two identical
    # failures and prove nothing.
    status: int
    # A clip fed to standard input.
    stdin: str | None = None
    # Files made in the case's directory before the run: name -> bytes.
    files: dict = field(default_factory=dict)
    # Further names of clips, as hard links made before the run: name -> clip.
    links: dict = field(default_factory=dict)
    # Under Wine, what the Windows run must give instead of what the Linux run gives.
    windows: WindowsRefusal | None = None

    @property
    def title(self):
        shown = " ".join(arg if arg and " " not in arg else repr(arg) for arg in self.args)
        return (shown or "(no argument)") + (f" < {self.stdin}" if self.stdin else "")


def spelt(args, directory: Path, windows: bool):
    r"""The arguments with each side's spelling of the names in them: on Linux the directory
    and '/', under Wine "\\?\Z:\...\" or "\\.\Z:\...\" (Wine's Z: is the root of the Linux
    file system) and '\'."""
    if windows:
        inside = "Z:" + str(directory).replace("/", "\\") + "\\"
        names = {WIN32_NAMESPACE: "\\\\?\\" + inside, DEVICE_NAMESPACE: "\\\\.\\" + inside,
                 SEPARATOR: "\\"}
    else:
        names = {WIN32_NAMESPACE: f"{directory}/", DEVICE_NAMESPACE: f"{directory}/",
                 SEPARATOR: "/"}
    shown = []
    for arg in args:
        for name, spelling in names.items():
            arg = arg.replace(name, spelling)
        shown.append(arg)
    return shown


def format_names(linux_tool: Path):
    """The names of the tool's format table, from its own refusal of an unknown one, so that
    a format added to the table gets its cases."""
    result = subprocess.run([str(linux_tool), "-f", "?", "x"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, env=side_environment(), timeout=RUN_TIMEOUT)
    found = re.search(r"unknown format '\?' \((.*)\)", result.stderr)
    if not found:
        raise SystemExit(f"compare_windows_tool: cannot read the format names from {linux_tool}: "
                         f"{result.stderr.strip()!r}")
    return re.split(r", | or ", found.group(1))


def cases(formats):
    table = []
    # Every format at both sizes on the clips of other codecs and clocks; the 30000/1001 clip at
    # the default size, where drop-frame timecodes and long times show. The EDL refuses the
    # variable-rate clip.
    for name in formats:
        for clip in ("cuts.mp4", "scenes.mkv", "variable.mp4"):
            status = 13 if (name, clip) == ("edl", "variable.mp4") else 0
            table.append(Case(["-f", name, clip], status))
            table.append(Case(["-f", name, "--native-res", clip], status))
        table.append(Case(["-f", name, "ntsc.mp4"], 0))
        table.append(Case(["-f", name, "truncated.mp4"], 0))
        # Each format's file suffix, after a name that is not ASCII.
        table.append(Case(["-f", name, "--output-dir", "out", "scenes.mkv", UNICODE_CLIP], 0))
    for name in ("times", "force_key_frames", "timecodes"):
        table.append(Case(["-f", name, "untimed.h264"], 12))
    table += [
        Case(["-f", "cuts", "untimed.h264"], 0),
        Case(["-f", "edl", "rateless.ivf"], 12),
        Case(["-f", "json", "rateless.ivf"], 0),

        Case(["--help"], 0),
        Case(["-h"], 0),
        Case(["--version"], 0),
        Case(["--trace", "scenes.mkv"], 0),
        Case(["--trace", "-f", "pass", "--native-res", "cuts.mp4"], 0),
        Case(["--trace", "-f", "json", "-j", "2", "scenes.mkv", "variable.mp4"], 0),
        Case(["-q", "--timeout", "2.5", "--strict", "scenes.mkv"], 0),
        Case(["--format=json", "-fcsv", "-j1", "cuts.mp4"], 0),

        # Usage errors.
        Case(["--bogus", "cuts.mp4"], 2),
        Case(["-x", "cuts.mp4"], 2),
        Case(["-qq", "cuts.mp4"], 2),
        Case(["--quiet=yes", "cuts.mp4"], 2),
        Case(["-f", "nope", "cuts.mp4"], 2),
        Case(["-f"], 2),
        Case(["cuts.mp4", "-o"], 2),
        Case(["-o", "", "cuts.mp4"], 2),
        Case([], 2),
        Case(["-j", "0", "cuts.mp4"], 2),
        Case(["--timeout", "-1", "cuts.mp4"], 2),
        Case(["cuts.mp4", "scenes.mkv"], 2),
        Case(["-o", "out.txt", "cuts.mp4", "scenes.mkv"], 2),
        Case(["-o", "out.txt", "--output-dir", "out", "cuts.mp4"], 2),
        Case(["--keep-folders", "a/clip.mkv"], 2),
        Case(["--output-dir", "out", "--keep-folders", "a/clip.mkv", "http://127.0.0.1:9/x.ts"],
             2),
        Case(["--thumbnails", "page", "cuts.mp4", "scenes.mkv"], 2),
        Case(["--thumbnails", "page", "-"], 2, stdin="scenes.mkv"),
        Case(["-f", "json", "-", "-"], 2, stdin="scenes.mkv"),
        Case(["--output-dir", "out", "-"], 2, stdin="scenes.mkv"),
        # An output that is an input, under another spelling too.
        Case(["-o", "scenes.mkv", "scenes.mkv"], 2),
        Case(["-o", "a/../scenes.mkv", "scenes.mkv"], 2),
        # One file under two names: told apart by file identity alone (the file ID on
        # Windows), never by name.
        Case(["-o", "same file.mkv", "scenes.mkv"], 2, links={"same file.mkv": "scenes.mkv"}),
        # Spellings that only Windows has: the namespace forms, read by the system as they are
        # and shown as given, and the backslash.
        Case(["-o", f"{WIN32_NAMESPACE}scenes.mkv", "scenes.mkv"], 2),
        Case(["-o", f"{DEVICE_NAMESPACE}scenes.mkv", "scenes.mkv"], 2),
        Case(["-o", f"{WIN32_NAMESPACE}nodir{SEPARATOR}x.txt", "cuts.mp4"], 11),
        Case(["-o", f"nodir{SEPARATOR}x.txt", "cuts.mp4"], 11),
        Case(["-o", f"a{SEPARATOR}out.txt", "cuts.mp4"], 0),
        # Standard input is the file it reads, whatever its handle tells of its volume.
        Case(["-o", "scenes.mkv", "-"], 2, stdin="scenes.mkv"),
        Case(["-f", "csv", "-o", "scenes.mkv", "pipe:0"], 2, stdin="scenes.mkv"),
        # Two names that a file system folding case takes for one. The planned name is shown
        # with '/', as the clash of two identical names is on every system.
        Case(["--output-dir", "out", "x/Clip.mkv", "y/clip.mkv"], 0,
             links={"x/Clip.mkv": "scenes.mkv", "y/clip.mkv": "cuts.mp4"},
             windows=WindowsRefusal(2, b"tarnvel: inputs 'x/Clip.mkv' and 'y/clip.mkv' would "
                                       b"both write 'out/clip.mkv.cuts.txt'\n"
                                       b"Try 'tarnvel --help' for more information.\n")),
        Case(["--hwdec", "foo", "cuts.mp4"], 10),
        Case(["--hwdec", "vaapi", "cuts.mp4"], 13),

        # Inputs that fail.
        Case(["missing.mp4"], 11),
        Case(["manquant é.mp4"], 11),
        Case(["a"], 11),
        Case(["tone.wav"], 13),
        Case(["garbage.mkv"], 11),
        Case(["-f", "pass", "cut_gop.ts"], 0),
        Case(["-f", "json", "cut_gop.ts"], 0),
        Case(["--strict", "-f", "pass", "cut_gop.ts"], 12),
        Case(["--strict", "truncated.mp4"], 12),
        Case(["-f", "json", "cuts.mp4", "missing.mp4", "tone.wav", "garbage.mkv"], 11),
        Case(["-f", "json", "-j", "4", "tone.wav", "cuts.mp4", "scenes.mkv", "variable.mp4"], 13),

        # Outputs to files.
        Case(["-o", "out.txt", "cuts.mp4"], 0),
        Case(["-f", "edl", "-o", "out.edl", "ntsc.mp4"], 0),
        Case(["-o", "-", "scenes.mkv"], 0),
        Case(["-f", "pass", "-o", "old.stats", "scenes.mkv"], 0,
             files={"old.stats": b"an older file, replaced\n"}),
        Case(["-f", "pass", "-o", "old.stats", "missing.mp4"], 11,
             files={"old.stats": b"an older file, left as it was\n"}),
        Case(["-f", "json", "-o", "all.json", "cuts.mp4", "scenes.mkv", UNICODE_CLIP], 0),
        Case(["-f", "json", "-o", "all.json", "cuts.mp4", "missing.mp4"], 11),
        Case(["-f", "qpfile", "--output-dir", "out/q", "cuts.mp4", "scenes.mkv", UNICODE_CLIP],
             0),
        Case(["-j", "3", "-f", "times", "--output-dir", "out", "cuts.mp4", "untimed.h264",
              "variable.mp4", "ntsc.mp4"], 12),
        Case(["-f", "csv", "--output-dir", "scenes", "--keep-folders", "a/clip.mkv",
              "b/clip.mkv"], 0),
        Case(["--output-dir", "out", "--keep-folders", "a/clip.mkv", "./b/../b/clip.mkv",
              "cuts.mp4"], 0),

        # Standard input, and other ways of naming a file.
        Case(["-"], 0, stdin="scenes.mkv"),
        Case(["-f", "json", "-"], 0, stdin="scenes.mkv"),
        Case(["-f", "pass", "-o", "out.stats", "-"], 0, stdin="scenes.mkv"),
        Case(["-f", "csv", "pipe:0"], 0, stdin="scenes.mkv"),
        Case(["./-"], 0),
        Case(["-f", "json", "file:cuts.mp4"], 0),
        Case(["-f", "json", UNICODE_CLIP], 0),
        Case(["-f", "csv", "--", UNICODE_CLIP], 0),

        # The page of thumbnails: its HTML and every PNG compared byte for byte.
        Case(["--thumbnails", "page", "cuts.mp4"], 0),
        Case(["--thumbnails", "page", "-f", "json", "variable.mp4"], 0),
        Case(["--thumbnails", "page ü", "-o", "cuts.txt", UNICODE_CLIP], 0),
        Case(["--thumbnails", "page", "untimed.h264"], 0),
    ]
    return table


# ---------------------------------------------------------------------------------------------
# Running

@dataclass
class Outcome:
    status: object  # an int, or "timeout"
    stdout: bytes
    stderr: bytes
    files: dict  # relative name -> bytes, LINKED for an untouched clip, None for a directory
    args: list = field(default_factory=list)  # as this side spelt them
    before: dict = field(default_factory=dict)  # `files` as the run found them


def side_environment():
    env = dict(os.environ)
    env["LC_ALL"] = LOCALE
    env.pop("LANGUAGE", None)
    return env


# What a run's tree holds, instead of the bytes, for a clip still linked to the original: the
# clips are not read again for each of the hundreds of runs.
LINKED = "linked clip"
MISSING = "no such file"


def tree(directory: Path, clip_inodes):
    files = {}
    for path in sorted(directory.rglob("*")):
        name = path.relative_to(directory).as_posix()
        if path.is_symlink():
            files[name] = b"a link to " + os.fsencode(os.readlink(path))
            continue
        if path.is_dir():
            files[name] = None
            continue
        info = path.lstat()
        files[name] = LINKED if (info.st_dev, info.st_ino) in clip_inodes else path.read_bytes()
    return files


def prepare_directory(directory: Path, clips: Path, case: Case):
    # Hard links: the clips are not copied for each of the hundreds of runs. A tool writes its
    # outputs under new names (a replaced file is renamed over), so it does not write through a
    # link; main() checks that the clips are unchanged after all the runs all the same.
    for name in clip_files(clips):
        target = directory / name
        target.parent.mkdir(parents=True, exist_ok=True)
        os.link(clips / name, target)
    for name, data in case.files.items():
        (directory / name).write_bytes(data)
    for name, clip in case.links.items():
        (directory / name).parent.mkdir(parents=True, exist_ok=True)
        os.link(clips / clip, directory / name)


def run_side(command, directory, case, clips, clip_inodes, env, windows=False):
    args = spelt(case.args, directory, windows)
    before = tree(directory, clip_inodes)
    stdin = open(clips / case.stdin, "rb") if case.stdin else subprocess.DEVNULL
    try:
        result = subprocess.run([*command, *args], cwd=directory, stdin=stdin,
                                capture_output=True, env=env, timeout=RUN_TIMEOUT)
        status, stdout, stderr = result.returncode, result.stdout, result.stderr
    except subprocess.TimeoutExpired as expired:
        status, stdout, stderr = "timeout", expired.stdout or b"", expired.stderr or b""
    finally:
        if case.stdin:
            stdin.close()
    return Outcome(status, stdout, stderr, tree(directory, clip_inodes), args, before)


# Wine's own report of an unhandled exception in the program, written to standard error just
# before it tries to start its debugger (disabled: see windows_environment). It is the only
# stderr line that is Wine's and not the tool's that these runs can show, and it is not
# filtered out but taken as a crash: the exit status cannot tell, as Wine hands Linux only its
# low 8 bits (an access violation, 0xC0000005, exits with 5). With WINEDEBUG=-all and the prefix
# started before the first case (run_wine_tests.start_prefix), Wine writes nothing else there,
# so no line is filtered from either side's standard error.
WINE_CRASH = re.compile(rb"^wine: Unhandled .*$", re.MULTILINE)


def crash_of(outcome: Outcome, windows: bool):
    """Why the run counts as crashed or hung, or None. Under Wine a crashed program may still
    exit with 0, so this decides nothing alone: the outputs are compared as well."""
    if outcome.status == "timeout":
        return f"no end within {RUN_TIMEOUT} s"
    if windows:
        crashed = WINE_CRASH.search(outcome.stderr)
        if crashed:
            return crashed.group(0).decode(errors="replace")
    if outcome.status < 0:
        return f"ended by signal {-outcome.status}"
    return None


# ---------------------------------------------------------------------------------------------
# Comparing

def first_difference(linux: bytes, windows: bytes, reference="linux"):
    """Where two byte strings part, with the line each side has there."""
    at = next((i for i, (a, b) in enumerate(zip(linux, windows)) if a != b),
              min(len(linux), len(windows)))
    start = linux.rfind(b"\n", 0, at) + 1

    def line(data):
        end = data.find(b"\n", at)
        return data[start: end + 1 if end >= 0 else len(data)][:160]

    return (f"byte {at} of {len(linux)}/{len(windows)}: "
            f"{reference} {line(linux)!r}, windows {line(windows)!r}")


def in_windows_spelling(linux: Outcome, windows: Outcome):
    """The Linux run's streams with each argument that the sides spell differently put in the
    Windows spelling, as the tool's messages show a name (a backslash doubled): a name must be
    shown as it was given."""
    pairs = sorted(((a, b) for a, b in zip(linux.args, windows.args) if a != b),
                   key=lambda pair: -len(pair[0]))
    streams = []
    for data in (linux.stdout, linux.stderr):
        for a, b in pairs:
            data = data.replace(os.fsencode(a), b.replace("\\", "\\\\").encode())
        streams.append(data)
    return Outcome(linux.status, *streams, linux.files, windows.args, linux.before)


def expected_of(refusal: WindowsRefusal, windows: Outcome):
    return Outcome(refusal.status, b"", refusal.stderr, windows.before, windows.args,
                   windows.before)


def differences(linux: Outcome, windows: Outcome, clips: Path, reference="linux"):
    found = []
    if linux.status != windows.status:
        found.append(f"exit status: {reference} {linux.status}, windows {windows.status}")
    for stream in ("stdout", "stderr"):
        a, b = getattr(linux, stream), getattr(windows, stream)
        if a != b:
            found.append(f"{stream} differs at {first_difference(a, b, reference)}")
    for name in sorted(set(linux.files) | set(windows.files)):
        a, b = linux.files.get(name, MISSING), windows.files.get(name, MISSING)
        if a == b or LINKED in (a, b):
            continue  # a clip that is no longer linked is reported below
        if b is MISSING:
            found.append(f"only the {reference} run has {name}")
        elif a is MISSING:
            found.append(f"only the windows run has {name}")
        elif a is None or b is None:
            found.append(f"{name} is a folder on one side only")
        else:
            found.append(f"{name} differs at {first_difference(a, b, reference)}")
    for name in clip_files(clips):
        for side, outcome in (("linux", linux), ("windows", windows)):
            if outcome.files.get(name.as_posix()) != LINKED:
                found.append(f"the {side} run replaced or removed its input {name}")
    return found


@dataclass
class Verdict:
    case: Case
    faults: list
    crash: str | None
    broken: str | None

    @property
    def same(self):
        return not self.faults and not self.crash and not self.broken

    def lines(self):
        if self.broken:
            head, reasons = "BROKEN", [self.broken]
        elif self.crash:
            head, reasons = "CRASH ", [f"windows: {self.crash}", *self.faults]
        elif self.faults:
            head, reasons = "DIFF  ", self.faults
        else:
            head, reasons = "same  ", []
        shown = [f"{head} {self.case.title}"]
        return shown + [f"         {reason}" for reason in reasons]


def judge(case, linux, windows, clips, wine=True):
    broken = None
    if linux.status != case.status or crash_of(linux, windows=False):
        broken = (f"the linux run gave {linux.status} where the case expects {case.status}"
                  f" ({crash_of(linux, windows=False) or linux.stderr[:200]!r})")
    if case.windows and wine:
        faults = differences(expected_of(case.windows, windows), windows, clips, "expected")
    else:
        faults = differences(in_windows_spelling(linux, windows), windows, clips)
    return Verdict(case, faults, crash_of(windows, windows=True), broken)


def plant_difference(outcome: Outcome):
    """One byte of the Windows run's standard output changed (or one added to an empty one)."""
    data = bytearray(outcome.stdout)
    if data:
        data[-1] ^= 0x01
    else:
        data.append(0x21)
    outcome.stdout = bytes(data)


def report(verdicts, differing_only=False):
    for verdict in verdicts:
        if not (differing_only and verdict.same):
            print("\n".join(verdict.lines()))
    differ = sum(1 for v in verdicts if v.faults or v.crash)
    crashed = sum(1 for v in verdicts if v.crash)
    broken = sum(1 for v in verdicts if v.broken)
    print(f"compare_windows_tool: {len(verdicts) - differ - broken} of {len(verdicts)} cases "
          f"the same, {differ} differ ({crashed} crashed or hung), {broken} broken on linux")
    return all(v.same for v in verdicts)


# ---------------------------------------------------------------------------------------------
# Set-up

def windows_environment(prefix: Path, work: Path):
    env = run_wine_tests.wine_environment(prefix, work)
    # The tool has no command bridge; only the C++ tests do.
    env.pop("TARNVEL_COMMAND_BRIDGE", None)
    # A crash ends the program with Wine's one line on standard error instead of starting the
    # debugger, whose report would go to standard output and whose start can take seconds.
    env["WINEDLLOVERRIDES"] += ";winedbg.exe=d"
    env["LC_ALL"] = LOCALE
    env.pop("LANGUAGE", None)
    return env


def install_windows_tool(exe: Path, dll_dir: Path, bin_dir: Path):
    """The tool and the FFmpeg DLLs in one folder, where Windows looks for a program's DLLs
    first (as run_wine_tests.py puts them beside the test programs): the build tree is left as
    it is."""
    dlls = sorted(dll_dir.glob("*.dll"))
    if not dlls:
        raise SystemExit(f"compare_windows_tool: no DLLs in {dll_dir}")
    bin_dir.mkdir()
    for dll in dlls:
        shutil.copy(dll, bin_dir)
    shutil.copy(exe, bin_dir)
    return bin_dir / exe.name


def parse_arguments():
    parser = argparse.ArgumentParser(
        description="Compares the Windows tool under Wine with the Linux tool, byte for byte.")
    parser.add_argument("linux_tool", type=Path)
    parser.add_argument("windows_tool", type=Path, help="tarnvel.exe")
    parser.add_argument("dll_dir", type=Path, help="directory of FFmpeg's DLLs")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="cases run at once (default: the processor count)")
    checks = parser.add_mutually_exclusive_group()
    checks.add_argument("--plant-difference", action="store_true",
                        help="change one byte of the first case's Windows output: must fail")
    checks.add_argument("--self-check", action="store_true",
                        help="compare, then compare again with a planted byte; exit 0 only "
                             "when the first finds nothing and the second fails")
    parser.add_argument("--wine-prefix", type=Path,
                        help="the Wine prefix to use (made when missing; default: a new one "
                             "in the temporary directory)")
    parser.add_argument("--no-wine", action="store_true",
                        help="run WINDOWS_TOOL_EXE natively (a Linux build), DLL_DIR unused")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary directory of clips and runs, and say where")
    args = parser.parse_args()
    if args.j < 1:
        parser.error("-j takes a number of at least 1")
    for tool in (args.linux_tool, args.windows_tool):
        if not tool.is_file() or (tool == args.linux_tool and not os.access(tool, os.X_OK)):
            parser.error(f"{tool} is not a program")
    if not args.no_wine:
        if not args.dll_dir.is_dir():
            parser.error(f"{args.dll_dir} is not a directory")
        for command in ("wine", "wineboot", "wineserver"):
            if shutil.which(command) is None:
                parser.error(f"{command} is not installed")
    if shutil.which("ffmpeg") is None:
        parser.error("the ffmpeg command is needed to make the clips")
    return args


def run_cases(args, work: Path, clips: Path, table):
    linux_command = [str(args.linux_tool.resolve())]
    linux_env = side_environment()
    if args.no_wine:
        windows_command, windows_env = [str(args.windows_tool.resolve())], side_environment()
    else:
        exe = install_windows_tool(args.windows_tool.resolve(), args.dll_dir.resolve(),
                                   work / "bin")
        prefix = (args.wine_prefix or work / "wine-prefix").resolve()
        windows_env = windows_environment(prefix, work)
        run_wine_tests.start_prefix(windows_env)
        windows_command = ["wine", str(exe)]

    inodes = clip_inodes(clips)

    def run_case(numbered):
        number, case = numbered
        outcomes = []
        for side, command, env, windows in (
                ("linux", linux_command, linux_env, False),
                ("windows", windows_command, windows_env, not args.no_wine)):
            directory = work / "cases" / f"{number:03d}" / side
            directory.mkdir(parents=True)
            prepare_directory(directory, clips, case)
            outcome = run_side(command, directory, case, clips, inodes, env, windows)
            # Wine itself now and then fails to start a program under load: status 1, nothing
            # written. The tool never exits 1, so such a run is made once more, and said so.
            if windows and outcome.status == 1 and not outcome.stdout and not outcome.stderr:
                print(f"compare_windows_tool: wine gave status 1 and no output for "
                      f"{case.title}; running it once more", file=sys.stderr)
                directory = work / "cases" / f"{number:03d}" / "windows-again"
                directory.mkdir(parents=True)
                prepare_directory(directory, clips, case)
                outcome = run_side(command, directory, case, clips, inodes, env, windows)
            outcomes.append(outcome)
        return outcomes

    try:
        with ThreadPoolExecutor(max_workers=args.j) as pool:
            return list(pool.map(run_case, enumerate(table)))
    finally:
        if not args.no_wine:
            subprocess.run(["wineserver", "--kill"], env=windows_env, capture_output=True)


def main():
    args = parse_arguments()
    work = Path(tempfile.mkdtemp(prefix="tarnvel-compare-"))
    try:
        clips = work / "clips"
        clips.mkdir()
        try:
            make_clips(clips, args.j)
        except (ClipError, subprocess.TimeoutExpired) as error:
            print(f"compare_windows_tool: cannot make the clips: {error}", file=sys.stderr)
            return 2
        table = cases(format_names(args.linux_tool))
        digests = clip_digests(clips)
        outcomes = run_cases(args, work, clips, table)
        if clip_digests(clips) != digests:
            print("compare_windows_tool: a run wrote into a clip, through one of its links: "
                  "the runs after it saw other inputs", file=sys.stderr)
            return 1

        def compared(planted, differing_only=False):
            if planted:
                plant_difference(outcomes[0][1])
            return report([judge(case, linux, windows, clips, not args.no_wine)
                           for case, (linux, windows) in zip(table, outcomes)], differing_only)

        if not args.self_check:
            if args.plant_difference:
                print(f"compare_windows_tool: one byte of the windows stdout of "
                      f"'{table[0].title}' changed on purpose")
            return 0 if compared(args.plant_difference) else 1
        if not compared(False):
            return 1
        print("compare_windows_tool: once more, with one byte of the windows stdout of "
              f"'{table[0].title}' changed on purpose; this must fail")
        if compared(True, differing_only=True):
            print("compare_windows_tool: the planted difference went unnoticed")
            return 1
        print("compare_windows_tool: the planted difference was found, as it must be")
        return 0
    finally:
        if args.keep:
            print(f"compare_windows_tool: the clips and runs are in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
