"""Where the tool's output goes: files that are inputs, the names of --output-dir files,
devices, FIFOs, symlinks, modes, standard output, outputs that cannot be written, and what a
signal leaves behind."""

from __future__ import annotations

import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import ok, run, wait_until_opening_a_fifo
from media_support import copy_private_libraries, ffmpeg

BOTH = "is both an input and an output"


def listing(directory: Path) -> list[str]:
    return sorted(str(p.relative_to(directory)) for p in directory.rglob("*"))


class TestOutputThatIsAnInput:
    """Every spelling of an input file is refused as an output before anything is written."""

    @pytest.mark.parametrize("input_spelling, output", [
        ("file:video.mp4", "video.mp4"),
        ("file:{dir}/video.mp4", "video.mp4"),
        ("async:video.mp4", "video.mp4"),
        ("cache:file:video.mp4", "./video.mp4"),
        ("subfile,,start,0,end,0,,:video.mp4", "video.mp4"),
        ("async:cache:subfile,,start,0,end,0,,:file:video.mp4", "video.mp4"),
        ("crypto+file:video.mp4", "video.mp4"),
        ("concat:other.mp4|video.mp4", "video.mp4"),
        ("concat:other.mp4|async:file:video.mp4", "video.mp4"),
        ("video.mp4", "link-to-video"),
        ("video.mp4", "hard-link-to-video"),
        ("img_%03d.png", "img_002.png"),
        ("img_%d.png", "img_10.png"),
        ("100%%_%02d.png", "100%_01.png"),
    ])
    def test_refused_without_writing(self, tool, scene_clip, tmp_path, input_spelling, output):
        shutil.copy(scene_clip, tmp_path / "video.mp4")
        shutil.copy(scene_clip, tmp_path / "other.mp4")
        os.symlink("video.mp4", tmp_path / "link-to-video")
        os.link(tmp_path / "video.mp4", tmp_path / "hard-link-to-video")
        for name in ("img_001.png", "img_002.png", "img_10.png", "100%_01.png"):
            (tmp_path / name).write_bytes(b"picture " + name.encode())
        before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}

        result = run(tool, "-o", output, input_spelling.format(dir=tmp_path), cwd=tmp_path)
        assert result.returncode == 2, result.stderr
        assert result.stderr.decode().startswith(f"tarnvel: '{output}' {BOTH}\n")
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before

    def test_sequence_pattern_leaves_other_numbers_alone(self, tool, tmp_path):
        # Only what the pattern can produce is an input: "img_01.png" is not "img_%03d.png".
        (tmp_path / "img_001.png").write_bytes(b"picture")
        result = run(tool, "-o", "img_01.png", "img_%03d.png", cwd=tmp_path)
        assert BOTH not in result.stderr.decode()

    def test_output_dir_target_that_is_another_input(self, tool, scene_clip, tmp_path):
        # The first input's output file would be the second input.
        shutil.copy(scene_clip, tmp_path / "a.mp4")
        shutil.copy(scene_clip, tmp_path / "a.mp4.cuts.txt")
        result = run(tool, "--output-dir", ".", "a.mp4", "file:a.mp4.cuts.txt", cwd=tmp_path)
        assert result.returncode == 2
        assert f"'./a.mp4.cuts.txt' {BOTH}" in result.stderr.decode()
        assert (tmp_path / "a.mp4.cuts.txt").read_bytes() == scene_clip.read_bytes()


def stat_calls(tool, directory, *args) -> int:
    """The file status calls (stat, lstat, fstat, statx and their kin) a run of the tool makes,
    counted by strace."""
    counts = directory / "strace.txt"
    subprocess.run(["strace", "-f", "-c", "-o", counts, str(tool), *map(str, args)],
                   cwd=directory, capture_output=True, timeout=300, check=False)
    calls = 0
    for line in counts.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and "stat" in fields[-1] and fields[3].isdigit():
            calls += int(fields[3])
    return calls


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_start_up_work_grows_linearly_with_the_inputs(tool, tmp_path):
    # Every output is checked against every input's files: looked up once per name, that is
    # a few calls per input, where comparing each pair would take 2 x inputs x outputs.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "mpeg2video",
           tmp_path / "clip.ts")
    calls = {}
    for count in (150, 300):
        directory = tmp_path / str(count)
        directory.mkdir()
        inputs = [f"in{i:04d}.ts" for i in range(count)]
        for name in inputs:
            os.link(tmp_path / "clip.ts", directory / name)
        calls[count] = stat_calls(tool, directory, "-q", "--output-dir", "out", *inputs)
        assert len(list((directory / "out").iterdir())) == count
    assert calls[300] < 60 * 300, calls
    assert calls[300] < 2.5 * calls[150], calls


UNSEEN = ("opens files that cannot be checked against the outputs; write the output to standard "
          "output")


@pytest.fixture(scope="module")
def opened_media(tmp_path_factory, scene_clip) -> Path:
    """Inputs the media library opens further files for: an ffconcat list (twice, under names
    that say nothing of their kind), an HLS playlist with its segment, a concatf: list in a
    subfolder, one picture in a folder whose name looks like a frame pattern, and a sequence
    for a glob."""
    media = tmp_path_factory.mktemp("opened")
    # Matroska, which reads from a pipe as well as from a file.
    ffmpeg("-i", scene_clip, "-c", "copy", media / "video.mkv")
    (media / "sub").mkdir()
    shutil.copy(media / "video.mkv", media / "sub" / "video.mkv")
    for name in ("list.txt", "playlist"):
        (media / name).write_text("ffconcat version 1.0\nfile video.mkv\n")
    (media / "sub" / "list.txt").write_text("video.mkv\n")
    ffmpeg("-i", scene_clip, "-c", "copy", "-f", "mpegts", media / "seg.ts")
    (media / "play.m3u8").write_text("#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:4.8,\nseg.ts\n"
                                     "#EXT-X-ENDLIST\n")
    (media / "d1").mkdir()
    (media / "seq").mkdir()
    ffmpeg("-i", scene_clip, "-frames:v", "1", "-update", "1", media / "d1" / "a.png")
    ffmpeg("-i", scene_clip, "-frames:v", "3", media / "seq" / "img%d.png")
    return media


def snapshot(directory: Path) -> dict[str, bytes]:
    return {str(p.relative_to(directory)): p.read_bytes()
            for p in sorted(directory.rglob("*")) if p.is_file()}


def run_in(tool, directory, *args, stdin_name=None):
    with open(directory / stdin_name if stdin_name else os.devnull, "rb") as stdin:
        return subprocess.run([str(tool), *map(str, args)], cwd=directory, stdin=stdin,
                              capture_output=True, timeout=120)


# What the FFmpeg the tool links opens at all: FFmpeg 8 has neither the hls protocol nor
# glob patterns with %* (both are in 5.1).
LIBRARY_MAY_LACK = ("hls+file:", "%*")


def library_opens(tool, directory, name):
    return run_in(tool, directory, "-q", name, stdin_name=None).returncode == 0


class TestOutputThatTheLibraryOpens:
    """What the media library opens by itself is checked as the runs open it: an output that
    is one of those files is refused and stays as it was; sources whose own opens are out of
    sight are refused together with a file output."""

    @pytest.mark.parametrize("args, stdin_name, message", [
        (["-o", "video.mkv", "pipe:0"], "video.mkv", f"'video.mkv' {BOTH}"),
        (["-o", "video.mkv", "pipe:"], "video.mkv", f"'video.mkv' {BOTH}"),
        (["-o", "video.mkv", "list.txt"], None, f"input 'list.txt' {UNSEEN}"),
        (["-o", "video.mkv", "playlist"], None, f"input 'playlist' {UNSEEN}"),
        (["-o", "seg.ts", "play.m3u8"], None, f"'seg.ts' {BOTH}"),
        (["-o", "seg.ts", "hls+file:play.m3u8"], None, f"input 'hls+file:play.m3u8' {UNSEEN}"),
        (["-o", "sub/video.mkv", "concatf:sub/list.txt"], None,
         f"input 'concatf:sub/list.txt' {UNSEEN}"),
        (["-o", "d1/a.png", "d%d/a.png"], None, f"'d1/a.png' {BOTH}"),
        (["-o", "seq/img2.png", "seq/img%*.png"], None, f"'seq/img2.png' {BOTH}"),
    ], ids=["pipe:0", "pipe:", "ffconcat.txt", "ffconcat", "hls", "hls+file", "concatf",
            "pattern-folder", "glob"])
    def test_refused_and_left_alone(self, tool, opened_media, tmp_path, args, stdin_name,
                                    message):
        work = tmp_path / "work"
        shutil.copytree(opened_media, work)
        before = snapshot(work)
        result = run_in(tool, work, *args, stdin_name=stdin_name)
        if any(m in args[-1] for m in LIBRARY_MAY_LACK) and not library_opens(tool, opened_media,
                                                                             args[-1]):
            # Where the library cannot open such an input, it cannot open the output either.
            assert result.returncode in (2, 11), result.stderr
        else:
            assert result.returncode == 2, result.stderr
            assert f"tarnvel: {message}\n" in result.stderr.decode()
        assert result.stdout == b""
        assert snapshot(work) == before

    def test_output_that_an_earlier_run_read_is_refused(self, tool, opened_media, tmp_path):
        # The first run reads the playlist's segment, which no name on the command line shows;
        # the second one's output is a symlink to that segment.
        work = tmp_path / "work"
        shutil.copytree(opened_media, work)
        os.symlink("../seg.ts", work / "sub" / "video.mkv.cuts.txt")
        before = snapshot(work)
        result = run_in(tool, work, "--output-dir", "sub", "-j", "1", "play.m3u8", "video.mkv")
        assert result.returncode == 2, result.stderr
        assert f"tarnvel: 'sub/video.mkv.cuts.txt' {BOTH}\n" in result.stderr.decode()
        after = snapshot(work)
        assert after.pop("sub/play.m3u8.cuts.txt") == ok(tool, work / "play.m3u8")
        assert after == before

    def test_run_that_opens_a_written_output_is_refused(self, tool, opened_media, tmp_path):
        # The first run writes sub/video.mkv.cuts.txt, which the second run then opens.
        work = tmp_path / "work"
        shutil.copytree(opened_media, work)
        result = run_in(tool, work, "--output-dir", "sub", "-j", "1", "video.mkv",
                        "sub/video.mkv.cuts.txt")
        assert result.returncode == 2, result.stderr
        assert f"tarnvel: 'sub/video.mkv.cuts.txt' {BOTH}\n" in result.stderr.decode()
        assert (work / "sub" / "video.mkv.cuts.txt").read_bytes() == ok(tool, work / "video.mkv")
        assert not (work / "sub" / "video.mkv.cuts.txt.cuts.txt").exists()

    @pytest.mark.parametrize("args, stdin_name", [
        (["pipe:0"], "video.mkv"),
        (["list.txt"], None),
        (["hls+file:play.m3u8"], None),
        (["seq/img%*.png"], None),
        (["-o", "cuts.txt", "play.m3u8"], None),
        (["-o", "cuts.txt", "pipe:"], "video.mkv"),
    ])
    def test_other_outputs_still_work(self, tool, opened_media, args, stdin_name):
        if any(m in args[-1] for m in LIBRARY_MAY_LACK) and not library_opens(tool, opened_media,
                                                                             args[-1]):
            pytest.skip(f"the FFmpeg linked here does not open {args[-1]}")
        result = run_in(tool, opened_media, *args, stdin_name=stdin_name)
        try:
            assert result.returncode == 0, result.stderr
            assert result.stderr == b""
            written = opened_media / "cuts.txt"
            assert (written.read_bytes() if "-o" in args else result.stdout).startswith(b"0\n")
        finally:
            (opened_media / "cuts.txt").unlink(missing_ok=True)


class TestOutputDirNames:
    """--output-dir names each file after the input's last component and the format."""

    @pytest.mark.parametrize("input, name", [
        ("dir/clip.mkv", "clip.mkv"),
        ("C:\\videos\\clip.mkv", "clip.mkv"),
        # A URL's query and fragment are dropped; in a path "?" is unsafe and "#" a letter.
        ("http://host/v/clip.mp4?token=1#t=3", "clip.mp4"),
        ("file?x#y.mkv", "file_x#y.mkv"),
        ("odd/na:me*?\"<>|\x01.mkv", "na_me_______.mkv"),
        ("über/é.mkv", "é.mkv"),
        ("dir/", "input"), ("..", "input"), ("", "input"),
    ])
    def test_name_of_the_input(self, tool, tmp_path, input, name):
        # Two copies of one input make the tool name their shared file and stop.
        refused = run(tool, "--output-dir", "d", "--", input, input, cwd=tmp_path)
        assert refused.returncode == 2
        # The line shows the inputs with their backslashes and control bytes escaped.
        shown = input.replace("\\", "\\\\").replace("\x01", "\\x01")
        assert refused.stderr.decode().startswith(
            f"tarnvel: inputs '{shown}' and '{shown}' would both write 'd/{name}.cuts.txt'\n")

    @pytest.mark.parametrize("format, suffix", [
        ("cuts", ".cuts.txt"), ("pass", ".pass.stats"), ("keyframes", ".keyframes.txt"),
        ("qpfile", ".qpfile"), ("force_key_frames", ".force_key_frames.txt"), ("json", ".json"),
        ("csv", ".scenes.csv"), ("edl", ".edl"), ("times", ".times.txt"),
        ("timecodes", ".timecodes.txt")])
    def test_suffix_of_the_format(self, tool, scene_clip, tmp_path, format, suffix):
        made = run(tool, "-f", format, "--output-dir", tmp_path, scene_clip)
        assert made.returncode == 0, made.stderr
        assert listing(tmp_path) == [scene_clip.name + suffix]
        assert (tmp_path / (scene_clip.name + suffix)).read_bytes() == ok(tool, "-f", format,
                                                                          scene_clip)


@pytest.fixture
def public_dir():
    """A directory anyone may read, for runs as an unprivileged user."""
    directory = Path(tempfile.mkdtemp(prefix="tarnvel-cli-"))
    directory.chmod(0o755)
    yield directory
    shutil.rmtree(directory)


@pytest.fixture
def public_clip(public_dir, scene_clip):
    clip = public_dir / "clip.mp4"
    shutil.copy(scene_clip, clip)
    clip.chmod(0o644)
    return clip


@pytest.fixture
def public_tool(public_dir, tool, monkeypatch):
    """The tool where an unprivileged user may run it: the build tree, or the libraries it
    links, may sit in a directory only its owner can enter (a fresh clone under mktemp -d, an
    FFmpeg built under the home directory)."""
    if os.geteuid() != 0:
        return tool
    copy = public_dir / "tarnvel"
    shutil.copy(tool, copy)
    copy.chmod(0o755)
    copy_private_libraries(tool, public_dir)
    monkeypatch.setenv("LD_LIBRARY_PATH", str(public_dir))
    return copy


def as_unprivileged():
    """Extra arguments for subprocess that drop root, so that a faulty tool cannot replace
    system files such as /dev/null; nothing to drop when the tests do not run as root."""
    if os.geteuid() != 0:
        return {}
    return {"user": "nobody", "group": "nogroup", "extra_groups": []}


class TestOutputKinds:
    def test_fifo_gets_the_text_and_stays_a_fifo(self, tool, scene_clip, tmp_path):
        fifo = tmp_path / "cuts.fifo"
        os.mkfifo(fifo)
        received = []

        # One open and one read to the end: an early open and close by the tool (a check
        # before decoding) would end this read with nothing.
        def read_once():
            with open(fifo, "rb") as reader:
                received.append(reader.read())

        reader = threading.Thread(target=read_once, daemon=True)
        reader.start()
        result = run(tool, "-o", fifo, scene_clip)
        reader.join(timeout=0 if result.returncode else 60)
        if reader.is_alive() and stat.S_ISFIFO(os.lstat(fifo).st_mode):
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))  # frees the waiting reader
        assert result.returncode == 0, result.stderr
        assert received == [ok(tool, scene_clip)]
        assert stat.S_ISFIFO(os.lstat(fifo).st_mode)

    def test_character_device_is_written_not_replaced(self, tool, scene_clip, tmp_path):
        device = tmp_path / "null"
        try:
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            pytest.skip("creating a device node needs CAP_MKNOD")
        result = run(tool, "-o", device, scene_clip)
        assert result.returncode == 0, result.stderr
        assert stat.S_ISCHR(os.lstat(device).st_mode)
        assert listing(tmp_path) == ["null"]

    @pytest.mark.parametrize("target", ["/dev/null", "/dev/stdout"])
    def test_system_devices(self, tool, public_tool, public_clip, target):
        result = run(public_tool, "-o", target, public_clip, **as_unprivileged())
        assert result.returncode == 0, result.stderr
        assert result.stdout == (ok(tool, public_clip) if target == "/dev/stdout" else b"")
        assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
        assert os.readlink("/dev/stdout") == "/proc/self/fd/1"

    def test_stdout_that_is_a_file_is_written_in_place(self, tool, public_tool, public_clip):
        out = public_clip.parent / "out.txt"
        with open(out, "wb") as stdout:
            inode = os.fstat(stdout.fileno()).st_ino
            result = subprocess.run([str(public_tool), "-o", "/dev/stdout", str(public_clip)],
                                    stdout=stdout, stderr=subprocess.PIPE, timeout=120,
                                    **as_unprivileged())
        assert result.returncode == 0, result.stderr
        assert out.read_bytes() == ok(tool, public_clip)
        assert os.stat(out).st_ino == inode

    @pytest.mark.parametrize("output, format_args", [(["-o", "-"], []),
                                                     (["-o-"], ["-f", "json"])])
    def test_dash_is_standard_output(self, tool, scene_clip, tmp_path, output, format_args):
        result = run(tool, *output, *format_args, scene_clip, cwd=tmp_path)
        assert result.returncode == 0
        assert result.stdout == ok(tool, *format_args, scene_clip)
        assert listing(tmp_path) == []

    def test_symlinks_are_written_through(self, tool, scene_clip, tmp_path):
        (tmp_path / "links").mkdir()
        (tmp_path / "files").mkdir()
        real = tmp_path / "files" / "cuts.txt"
        real.write_text("old\n")
        os.symlink("../files/cuts.txt", tmp_path / "links" / "first")
        os.symlink("first", tmp_path / "links" / "chain")
        os.symlink("../files/new.txt", tmp_path / "links" / "dangling")
        expected = ok(tool, scene_clip)

        for link in ("chain", "dangling"):
            assert ok(tool, "-o", tmp_path / "links" / link, scene_clip) == b""
        assert real.read_bytes() == expected
        assert (tmp_path / "files" / "new.txt").read_bytes() == expected
        # The links are still links, and no hidden file is left in either directory.
        assert listing(tmp_path) == ["files", "files/cuts.txt", "files/new.txt", "links",
                                     "links/chain", "links/dangling", "links/first"]
        assert all((tmp_path / "links" / n).is_symlink() for n in ("chain", "dangling", "first"))

    def test_replaced_file_keeps_its_mode_and_new_files_follow_the_umask(self, tool, scene_clip,
                                                                          tmp_path):
        kept = tmp_path / "kept.txt"
        kept.write_text("old\n")
        kept.chmod(0o600)
        new = tmp_path / "new.txt"
        for target in (kept, new):
            result = run(tool, "-o", target, scene_clip, umask=0o027)
            assert result.returncode == 0, result.stderr
        assert stat.S_IMODE(kept.stat().st_mode) == 0o600
        assert stat.S_IMODE(new.stat().st_mode) == 0o640
        assert kept.read_bytes() == new.read_bytes() == ok(tool, scene_clip)

    def test_hard_link_is_split(self, tool, scene_clip, tmp_path):
        # The replacement is a new file: the other name keeps the old content.
        first, second = tmp_path / "first.txt", tmp_path / "second.txt"
        first.write_text("old\n")
        os.link(first, second)
        assert ok(tool, "-o", first, scene_clip) == b""
        assert first.read_bytes() == ok(tool, scene_clip)
        assert second.read_text() == "old\n"


class TestUnwritableOutputFailsFirst:
    """An output that cannot be written ends the run before any decoding (no trace line),
    with the input/output error it is, and leaves nothing behind."""

    @pytest.mark.parametrize("where, reason", [
        ("no-such-dir/cuts.txt", "No such file or directory"),
        ("a-directory", "Is a directory"),
        ("a-file/cuts.txt", "Not a directory"),
        ("read-only/cuts.txt", "Permission denied"),
    ])
    def test_refused_before_decoding(self, public_tool, public_clip, where, reason):
        public_dir = public_clip.parent
        (public_dir / "a-directory").mkdir()
        (public_dir / "a-file").write_text("")
        (public_dir / "read-only").mkdir(mode=0o555)
        before = listing(public_dir)
        result = run(public_tool, "--trace", "-o", public_dir / where, public_clip,
                     **as_unprivileged())
        assert result.returncode == 11
        assert result.stdout == b""
        assert result.stderr.decode() == (
            f"input/output error: failed to create output file: {public_dir / where} "
            f"({reason})\n")
        assert listing(public_dir) == before

    def test_output_dir_checks_every_target(self, tool, scene_clip, tmp_path):
        out = tmp_path / "out"
        (out / "scenes.mp4.cuts.txt").mkdir(parents=True)
        result = run(tool, "--trace", "--output-dir", out, scene_clip, tmp_path / "x.mp4")
        assert result.returncode == 11
        assert result.stderr.decode() == (
            f"input/output error: failed to create output file: "
            f"{out / 'scenes.mp4.cuts.txt'} (Is a directory)\n")
        assert listing(out) == ["scenes.mp4.cuts.txt"]


@pytest.fixture(scope="module")
def many_frames(clips) -> Path:
    """2500 small frames: a pass text of about 5 kB."""
    path = clips / "many_frames.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=50:d=50", "-c:v", "libx264", "-preset",
           "ultrafast", path)
    return path


def limit_file_size(size=4096):
    """A preexec_fn: no file of the child may grow past `size` bytes (`ulimit -f 4`)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE,
                           (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return limit


class TestFileSizeLimit:
    """A write past the file size limit fails as any failed write does (the tool ignores the
    SIGXFSZ that would end it silently): the error line says why, the status is 11, the
    temporary file is gone and the old output is kept."""

    @pytest.mark.parametrize("option", ["-o", "--output-dir"])
    def test_output_file(self, tool, many_frames, tmp_path, option):
        out = tmp_path / "out"
        out.mkdir()
        target = out / "many_frames.mp4.pass.stats"
        target.write_text("old\n")
        where = [option, target if option == "-o" else out]
        result = run(tool, "-f", "pass", *where, many_frames, preexec_fn=limit_file_size())
        assert result.returncode == 11, result
        assert result.stderr.decode() == (
            f"input/output error: failed to flush output: {target} (File too large)\n")
        assert listing(out) == [target.name]
        assert target.read_text() == "old\n"
        # The text would have fitted without the limit.
        assert len(ok(tool, "-f", "pass", many_frames)) > 4096

    def test_standard_output_that_is_a_file(self, tool, many_frames, tmp_path):
        with open(tmp_path / "stdout", "wb") as stdout:
            result = subprocess.run([str(tool), "-f", "pass", str(many_frames)], stdout=stdout,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                    preexec_fn=limit_file_size(), timeout=120)
        assert result.returncode == 11, result
        assert result.stderr.decode() == ("input/output error: failed to flush output: "
                                          "standard output (File too large)\n")


def test_json_has_a_line_for_every_input(tool, scene_clip, audio_only, broken_png, tmp_path):
    missing = tmp_path / "missing.mp4"
    result = run(tool, "-j", "4", "-f", "json", missing, scene_clip, audio_only, broken_png)
    assert result.returncode == 11  # the first failing input's status
    lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
    errors = result.stderr.decode().splitlines()
    assert [line["input"] for line in lines] == [str(p) for p in
                                                 (missing, scene_clip, audio_only, broken_png)]
    assert lines[1] == json.loads(ok(tool, "-f", "json", scene_clip))
    # The error is the text standard error shows, without the input that leads it there.
    failed = [lines[0], lines[2], lines[3]]
    assert [line["category"] for line in failed] == ["input_output", "unsupported", "decode"]
    assert [list(line) for line in failed] == [["input", "error", "category"]] * 3
    assert sorted(f"{line['input']}: {line['error']}" for line in failed) == sorted(errors)
    assert lines[0]["error"] == (f"input/output error: failed to open input: {missing} "
                                 "(No such file or directory)")

    config = run(tool, "-f", "json", "--hwdec", "no-such-device", scene_clip)
    assert config.returncode == 10
    assert json.loads(config.stdout) == {
        "input": str(scene_clip), "error": "configuration error: unknown --hwdec: no-such-device",
        "category": "configuration"}


def start_many(tool, clip, tmp_path, count=48):
    inputs = []
    for k in range(count):
        inputs.append(tmp_path / f"in{k:02d}.mp4")
        os.symlink(clip, inputs[-1])
    return inputs


@pytest.mark.parametrize("signal_number, status", [(signal.SIGINT, 130),
                                                   (signal.SIGTERM, 143)])
def test_signal_leaves_only_complete_outputs(tool, spawn, scene_clip, tmp_path, signal_number,
                                             status):
    inputs = start_many(tool, scene_clip, tmp_path)
    expected = ok(tool, scene_clip)
    interrupted = 0
    for attempt in range(15):
        out = tmp_path / f"out{attempt}"
        process = spawn(tool, "-j", "16", "--output-dir", out, *inputs,
                        stdout=subprocess.DEVNULL)
        # Signalled while the outputs are being written, a little later each time.
        deadline = time.monotonic() + 30
        while not (out.exists() and any(out.iterdir())) and time.monotonic() < deadline:
            time.sleep(0.001)
        time.sleep(0.002 * attempt)
        process.send_signal(signal_number)
        _, errors = process.communicate(timeout=60)
        if process.returncode == 0:
            continue  # finished before the signal
        assert process.returncode == status, errors
        interrupted += 1
        names = [p.name for p in out.iterdir()]
        assert all(name.endswith(".cuts.txt") and not name.startswith(".") for name in names)
        assert all((out / name).read_bytes() == expected for name in names)
    assert interrupted > 0


@pytest.mark.parametrize("ignored, status", [(False, 130), (True, 0)])
def test_sigint_ends_the_run_unless_the_caller_ignores_it(tool, spawn, scene_clip, tmp_path,
                                                          ignored, status):
    # Held at the opening of a FIFO with no reader, the tool is certainly running.
    fifo = tmp_path / "cuts.fifo"
    os.mkfifo(fifo)
    process = spawn(
        tool, "-o", fifo, scene_clip, stdout=None,
        preexec=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignored else None)
    wait_until_opening_a_fifo(process)
    process.send_signal(signal.SIGINT)
    time.sleep(0.2)
    received = b""
    try:
        with open(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK), "rb") as reader:
            deadline = time.monotonic() + 30
            while process.poll() is None and time.monotonic() < deadline:
                received += reader.read() or b""
                time.sleep(0.01)
            received += reader.read() or b""
    finally:
        _, errors = process.communicate(timeout=60)
    assert process.returncode == status, errors
    assert received == (ok(tool, scene_clip) if ignored else b"")
