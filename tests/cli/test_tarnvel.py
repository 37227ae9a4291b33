"""The tarnvel command-line tool, run as a user would: formats, output files, several inputs,
errors and their exit codes, the trace and the progress line."""

from __future__ import annotations

import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import threading
import time
import unicodedata
from pathlib import Path

import pytest

PASS_HEADER = ("# XviD 2pass stat file (core version tarnvel-rs 0.1.2)\n"
               "# Please do not modify this file\n\n")

from conftest import ok, run
from media_support import REPO_ROOT, ffmpeg, two_scenes


def frame_numbers(lines: list[str]) -> list[int]:
    return [int(line) for line in lines]


class TestFormats:
    def test_every_format_describes_the_same_run(self, tool, scene_clip, scene_frames):
        cuts = ok(tool, scene_clip).decode().splitlines()
        listed = json.loads(ok(tool, "--format", "json", scene_clip))
        keyframes = ok(tool, "--format=keyframes", scene_clip).decode().splitlines()
        qpfile = ok(tool, "-f", "qpfile", scene_clip).decode().splitlines()
        pass_text = ok(tool, "-fpass", scene_clip).decode()

        assert list(listed) == ["input", "cut_frames", "cut_times", "frame_rate", "decisions",
                                "frame_count"]
        assert listed["input"] == str(scene_clip)
        assert listed["frame_count"] == scene_frames
        # The scene changes of the fixture give cuts beyond frame 0.
        assert frame_numbers(cuts) == listed["cut_frames"]
        assert listed["cut_frames"][0] == 0 and len(listed["cut_frames"]) > 1
        assert keyframes[:2] == ["# keyframe format v1", "fps 0"]
        assert frame_numbers(keyframes[2:]) == listed["cut_frames"]
        assert qpfile == [f"{frame} I -1" for frame in listed["cut_frames"]]

        assert pass_text.startswith(PASS_HEADER)
        assert pass_text[len(PASS_HEADER):] == "".join(f"{c}\n" for c in listed["decisions"])
        assert len(listed["decisions"]) == scene_frames

    @pytest.mark.parametrize("native_res", [False, True])
    def test_output_equals_the_module(self, tool, tarnvel, scene_clip, native_res):
        flags = ["--native-res"] if native_res else []
        pass_text = ok(tool, "--format", "pass", *flags, scene_clip)
        cuts = ok(tool, *flags, scene_clip).decode().splitlines()
        assert pass_text == tarnvel.detect_pass(str(scene_clip), native_res).encode()
        assert frame_numbers(cuts) == tarnvel.detect_frames(str(scene_clip), native_res)

    def test_json_keeps_an_input_name_that_is_not_utf8(self, tool, scene_clip, tmp_path):
        odd = tmp_path / os.fsdecode(b"clip-\xff.mp4")
        shutil.copy(scene_clip, odd)
        listed = json.loads(ok(tool, "--format", "json", odd))
        assert listed["input"] == f"{tmp_path}/clip-\ufffd.mp4"


class TestOutputFile:
    def test_replaces_an_existing_file_whole(self, tool, scene_clip, tmp_path):
        target = tmp_path / "cuts.txt"
        target.write_text("old content that is longer than the new one\n" * 100)
        assert ok(tool, "-o", target, scene_clip) == b""
        assert target.read_bytes() == ok(tool, scene_clip)
        assert sorted(p.name for p in tmp_path.iterdir()) == ["cuts.txt"]

    def test_failed_run_leaves_the_old_file(self, tool, tmp_path):
        target = tmp_path / "cuts.txt"
        target.write_text("kept\n")
        result = run(tool, "-o", target, tmp_path / "missing.mp4")
        assert result.returncode == 11
        assert target.read_text() == "kept\n"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["cuts.txt"]

    @pytest.mark.parametrize("where, reason", [
        ("no-such-dir/cuts.txt", "No such file or directory"),
        ("a-directory", "Is a directory"),
    ])
    def test_unwritable_target_says_why_and_leaves_nothing(self, tool, scene_clip, tmp_path,
                                                           where, reason):
        (tmp_path / "a-directory").mkdir()
        before = sorted(p.name for p in tmp_path.rglob("*"))
        result = run(tool, "-o", tmp_path / where, scene_clip)
        assert result.returncode == 11
        assert result.stdout == b""
        assert result.stderr.decode() == (
            f"input/output error: failed to create output file: {tmp_path / where} ({reason})\n")
        assert sorted(p.name for p in tmp_path.rglob("*")) == before

    def test_refuses_to_write_over_an_input(self, tool, scene_clip, tmp_path):
        video = tmp_path / "video.mp4"
        shutil.copy(scene_clip, video)
        result = run(tool, "-o", tmp_path / "." / "video.mp4", video)
        assert result.returncode == 2
        assert "is both an input and an output" in result.stderr.decode()
        assert video.read_bytes() == scene_clip.read_bytes()

    def test_full_standard_output_is_an_error(self, tool, scene_clip):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([str(tool), str(scene_clip)], stdout=full,
                                    stderr=subprocess.PIPE, timeout=120)
        assert result.returncode == 11
        assert result.stderr.decode() == ("input/output error: failed to flush output: "
                                          "standard output (No space left on device)\n")


class TestSeveralInputs:
    def test_one_failing_input_does_not_stop_the_others(self, tool, scene_clip, tmp_path):
        second = tmp_path / "second.mp4"
        shutil.copy(scene_clip, second)
        missing = tmp_path / "missing.mp4"
        out = tmp_path / "out"  # created by the tool
        result = run(tool, "-j", "3", "--output-dir", out, "-f", "qpfile", scene_clip, missing,
                     second)
        assert result.returncode == 11
        assert result.stdout == b""
        assert result.stderr.decode() == (
            f"{missing}: input/output error: failed to open input: {missing} "
            "(No such file or directory)\n")
        expected = ok(tool, "-f", "qpfile", scene_clip)
        assert sorted(p.name for p in out.iterdir()) == ["scenes.mp4.qpfile", "second.mp4.qpfile"]
        assert (out / "scenes.mp4.qpfile").read_bytes() == expected
        assert (out / "second.mp4.qpfile").read_bytes() == expected

    def test_status_is_that_of_the_first_failing_input(self, tool, scene_clip, audio_only,
                                                       tmp_path):
        result = run(tool, "-j", "2", "--output-dir", tmp_path, audio_only,
                     tmp_path / "missing.mp4", scene_clip)
        assert result.returncode == 13  # audio_only: no video stream
        assert len(result.stderr.decode().splitlines()) == 2

    def test_json_lines_come_in_input_order(self, tool, scene_clip, tmp_path):
        copies = []
        for name in ("c.mp4", "a.mp4", "b.mp4"):
            copies.append(tmp_path / name)
            shutil.copy(scene_clip, copies[-1])
        lines = ok(tool, "-j", "3", "--format", "json", *copies).decode().splitlines()
        assert [json.loads(line)["input"] for line in lines] == [str(p) for p in copies]


class TestErrors:
    @pytest.mark.parametrize("args, code, message", [
        (["{missing}"], 11,
         "input/output error: failed to open input: {missing} (No such file or directory)"),
        (["--hwdec", "no-such-device", "{clip}"], 10,
         "configuration error: unknown --hwdec: no-such-device"),
        (["--hwdec", "", "{clip}"], 10, "configuration error: unknown --hwdec: "),
        (["{audio}"], 13, "unsupported operation: no video stream found"),
        (["{text}"], 11, "input/output error: failed to open input: {text} "
                         "(Invalid data found when processing input)"),
    ])
    def test_one_line_with_the_module_text_and_the_category_code(
            self, tool, scene_clip, audio_only, tmp_path, args, code, message):
        text = tmp_path / "notes.txt"
        text.write_text("not a video\n")
        names = dict(missing=tmp_path / "Missing File.MP4", clip=scene_clip, audio=audio_only,
                     text=text)
        result = run(tool, *[arg.format(**names) for arg in args])
        assert result.returncode == code
        assert result.stdout == b""
        assert result.stderr.decode() == message.format(**names) + "\n"

    @pytest.mark.parametrize("name, make, code, category, reason", [
        ("missing.mkv", None, 11, "input_output", "No such file or directory"),
        ("a-directory", "mkdir", 11, "input_output", "Is a directory"),
        # The phrase in the path decides the category, as in the module; the reason that
        # follows can change neither it nor the status.
        ("Unknown --HWDEC.mkv", None, 10, "configuration", "No such file or directory"),
        ("unsupported decoder frame.mkv", "mkdir", 11, "input_output", "Is a directory"),
    ])
    def test_open_failure_says_why(self, tool, tarnvel, tmp_path, name, make, code, category,
                                   reason):
        path = tmp_path / name
        if make:
            path.mkdir()
        with pytest.raises(RuntimeError) as raised:
            tarnvel.detect_frames(str(path))
        shown = f"{raised.value} ({reason})"
        assert str(raised.value).endswith(f"failed to open input: {path}")

        result = run(tool, path)
        assert (result.returncode, result.stdout) == (code, b"")
        assert result.stderr.decode() == shown + "\n"
        # With several inputs the line is led by the input; the json error is the same text.
        listed = run(tool, "-f", "json", path, path)
        assert listed.returncode == code
        assert listed.stderr.decode() == f"{path}: {shown}\n" * 2
        assert [json.loads(line) for line in listed.stdout.decode().splitlines()] == [
            {"input": str(path), "error": shown, "category": category}] * 2

    def test_decode_error(self, tool, tarnvel, broken_png):
        with pytest.raises(RuntimeError) as raised:
            tarnvel.detect_frames(str(broken_png))
        result = run(tool, broken_png)
        assert str(raised.value).startswith("decode error: ")
        assert result.returncode == 12
        assert result.stderr.decode() == f"{raised.value}\n"

    @pytest.mark.parametrize("args, message", [
        ([], "no input given"),
        (["--bogus", "a.mp4"], "unknown option '--bogus'"),
        (["-x", "a.mp4"], "unknown option '-x'"),
        (["-qv", "a.mp4"], "unknown option '-qv'"),
        (["--native-res=yes", "a.mp4"], "option '--native-res' takes no value"),
        (["a.mp4", "-o"], "option '-o' needs a value"),
        (["-o", "", "a.mp4"], "empty value for -o"),
        (["-j", "0", "a.mp4"], "invalid value '0' for -j (a whole number from 1 to 256)"),
        (["--jobs=4x", "a.mp4"], "invalid value '4x' for --jobs (a whole number from 1 to 256)"),
        *[(["--timeout", value, "a.mp4"], f"invalid value '{value}' for --timeout (a number of "
                                          "seconds above 0)")
          for value in ("0", "-1", "inf", "nan", "2s", "0x10", "", " 1", "1e999")],
        (["--timeout=-0.5", "a.mp4"],
         "invalid value '-0.5' for --timeout (a number of seconds above 0)"),
        (["--format", "xml", "a.mp4"],
         "unknown format 'xml' (cuts, pass, keyframes, qpfile, force_key_frames, json, csv, edl, times or timecodes)"),
        (["a.mp4", "b.mp4"], "several inputs need --output-dir (or --format json, one line per "
                             "input)"),
        (["-o", "x", "a.mp4", "b.mp4"], "-o takes a single input; use --output-dir for several"),
        (["-o", "x", "--output-dir", "d", "a.mp4"],
         "-o and --output-dir cannot be used together"),
        (["--output-dir", "d", "x/a.mp4", "y/a.mp4"],
         "inputs 'x/a.mp4' and 'y/a.mp4' would both write 'd/a.mp4.cuts.txt'"),
        (["--output-dir", "d", "--keep-folders", "x/a.mp4", "x/./y/../a.mp4"],
         "inputs 'x/a.mp4' and 'x/./y/../a.mp4' would both write 'd/a.mp4.cuts.txt'"),
        (["--keep-folders", "a.mp4"], "--keep-folders needs --output-dir"),
        *[(["--output-dir", "d", "--keep-folders", "a.mp4", url],
           f"--keep-folders takes file paths, and '{url}' is a URL")
          for url in ("http://host/a.mp4", "file:a.mp4", "concat:a.mp4|b.mp4", "pipe:0")],
        (["--output-dir", "d", "-"], "standard input ('-') cannot go to --output-dir, which "
                                     "names outputs after their input; use -o, or './-' for a "
                                     "file named '-'"),
        (["-f", "json", "-", "a.mp4", "-"], "standard input ('-') can be read only once"),
        (["-f", "csv", "-o", "x", "a.mp4", "b.mp4"],
         "-o takes a single input; use --output-dir for several"),
    ])
    def test_usage_errors(self, tool, tmp_path, args, message):
        result = run(tool, *args, cwd=tmp_path)
        assert result.returncode == 2
        assert result.stdout == b""
        assert result.stderr.decode() == (
            f"tarnvel: {message}\nTry 'tarnvel --help' for more information.\n")
        assert list(tmp_path.iterdir()) == []  # nothing was opened or written

    def test_options_after_double_dash_are_inputs(self, tool, tmp_path):
        result = run(tool, "--", "--trace", cwd=tmp_path)
        assert result.returncode == 11
        assert result.stderr.decode() == ("input/output error: failed to open input: --trace "
                                          "(No such file or directory)\n")

    def test_help_documents_formats_and_exit_codes(self, tool):
        text = ok(tool, "--help").decode()
        for word in ("--format", "qpfile", "timecodes", "--output-dir", "-j", "--hwdec",
                     "--timeout", "--trace", "--quiet", "--strict"):
            assert word in text
        assert re.search(r"^\s+2\s+usage error", text, re.M)
        for code in (*range(10, 15), 130):
            assert re.search(rf"^\s+{code}\s+\w", text, re.M)
        assert re.search(r"^\s+130\s+interrupted by SIGINT \(143: SIGTERM", text, re.M)
        # An example command for every format, the default one included.
        examples = re.findall(r"^\s+(tarnvel .*)$", text, re.M)
        assert any("-f" not in example for example in examples)
        for name in ("pass", "keyframes", "qpfile", "json", "csv", "edl", "times", "timecodes"):
            assert any(f"-f {name} " in example for example in examples), name
        # The ffmpeg list is used inside an ffmpeg command.
        assert re.search(r'^\s+-force_key_frames "\$\(tarnvel -f force_key_frames ', text, re.M)

    def test_help_warns_of_ignored_qpfiles_and_the_renamed_timecodes(self, tool):
        text = " ".join(ok(tool, "--help").decode().split())
        assert "ffmpeg's libx264 and libx265 ignore a qpfile" in text
        assert "an existing -f timecodes command now writes this file" in text


def help_exit_statuses(help_text: str) -> list[tuple[int, str]]:
    """(status, what it is) of every row of --help's exit statuses: a category's name, or the
    signal of a stop ("130  interrupted by SIGINT (143: SIGTERM, ...)" gives one pair each)."""
    block = help_text.split("\nExit status:\n", 1)[1]
    statuses = []
    for status, meaning in re.findall(r"^ {0,4}(\d+)  (.*)$", block, re.M):
        signals = re.findall(r"(?:(\d+): )?(SIG[A-Z]+)", meaning)
        if signals:
            statuses += [(int(number or status), name) for number, name in signals]
        else:
            statuses.append((int(status), meaning.split(" (")[0]))
    return statuses


def readme_exit_statuses(readme: str) -> list[tuple[int, str]]:
    """The same pairs from the README's table, whose rows say more than --help does: a row of
    several statuses names their signals in the same order."""
    table = readme.split("| Exit status | Meaning |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
    statuses = []
    for row in table.splitlines():
        numbers, meaning = row.strip("|").split("|")
        numbers = [int(number) for number in numbers.split(",")]
        meaning = meaning.strip().replace("`", "")
        signals = re.findall(r"SIG[A-Z]+", meaning)
        if signals:
            assert len(signals) == len(numbers), row
            statuses += list(zip(numbers, signals))
        else:
            assert len(numbers) == 1, row
            statuses.append((numbers[0], re.split(r" \(|:", meaning, maxsplit=1)[0]))
    return statuses


def test_readme_lists_the_tools_exit_statuses(tool):
    """The README's table says what --help says, which the tool makes from its own table: every
    status, in the same order, with the same category names and signals."""
    readme = (REPO_ROOT / "README.md").read_text(encoding="utf-8")
    shown = help_exit_statuses(ok(tool, "--help").decode())
    assert [status for status, _ in shown] == [0, 2, 10, 11, 12, 13, 14, 130, 143, 129, 131]
    assert readme_exit_statuses(readme) == shown


TRACE_LINE = re.compile(r"\d+,(inf|\d+\.\d{6}),(inf|\d+\.\d{6}),\d\.\d{6},\d\.\d{6},\d\.\d{6},"
                        r"\d+,\d+,\d+,[01]")


def test_trace_writes_one_line_per_frame_after_the_first(tool, scene_clip, scene_frames):
    result = run(tool, "--trace", scene_clip)
    assert result.returncode == 0
    lines = result.stderr.decode().splitlines()
    assert len(lines) == scene_frames - 1
    assert all(TRACE_LINE.fullmatch(line) for line in lines), lines[:3]
    assert [int(line.split(",")[0]) for line in lines] == list(range(1, scene_frames))
    assert result.stdout == ok(tool, scene_clip)


def read_terminal_bytes(tool, *args, cwd=None) -> tuple[int, bytes]:
    """Exit status and every byte written to standard error, which is a terminal here."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(tool), *map(str, args)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=terminal, cwd=cwd)
    os.close(terminal)
    chunks = []
    while True:
        ready, _, _ = select.select([controller], [], [], 60)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(controller)
    return process.wait(timeout=60), b"".join(chunks)


def read_terminal(tool, *args) -> tuple[int, str]:
    """Exit status and everything written to standard error, which is a terminal here."""
    status, written = read_terminal_bytes(tool, *args)
    return status, written.decode()


@pytest.fixture(scope="session")
def streamable_clip(clips, scene_clip) -> Path:
    """The scene clip with its index first, so that it can be read from a pipe."""
    path = clips / "streamable.mp4"
    ffmpeg("-i", scene_clip, "-c", "copy", "-movflags", "+faststart", path)
    return path


class TestProgressLine:
    def test_shown_on_a_terminal_then_replaced_by_a_summary(self, tool, scene_clip,
                                                            scene_frames):
        cuts = len(ok(tool, scene_clip).splitlines())
        status, written = read_terminal(tool, scene_clip)
        assert status == 0
        assert re.search(r"scenes\.mp4: \d+ frames, \d+\.\d fps(, \d+%)?", written), written
        # Whatever was drawn is blanked out again, then the summary line stays.
        # Frame 0 starts the first scene and is no cut.
        summary = (rf"{re.escape(str(scene_clip))}: {scene_frames} frames, {cuts} scenes, "
                   rf"{cuts - 1} cuts, \d+ fps")
        assert re.search(rf"\r +\r{summary}\r\n$", written), written

    def test_one_scene_has_no_cut(self, tool, tmp_path):
        still = tmp_path / "still.mkv"
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v", "mpeg4", still)
        assert ok(tool, still) == b"0\n"
        status, written = read_terminal(tool, still)
        assert status == 0
        assert re.search(rf"\r{re.escape(str(still))}: 5 frames, 1 scene, 0 cuts, \d+ fps\r\n$",
                         written), written

    def test_summary_warns_of_skipped_packets(self, tool, scene_clip, tmp_path):
        # A transport stream cut inside its first group of pictures, as a partial download is:
        # the decoder refuses the packets before the next keyframe, which the run passes over.
        whole = tmp_path / "gop.ts"
        ffmpeg("-filter_complex", two_scenes("320x240", 6), "-c:v", "libx264", "-preset",
               "ultrafast", "-g", "250", whole)
        cut = tmp_path / "cut.ts"
        cut.write_bytes(whole.read_bytes()[400 * 188:])
        status, written = read_terminal(tool, cut)
        assert status == 0
        assert re.search(r" fps; warning: \d+ damaged packets? skipped, frames are numbered as "
                         r"decoded\r\n$", written), written
        status, written = read_terminal(tool, scene_clip)
        assert status == 0
        assert "warning" not in written

    def test_time_left_where_the_length_is_known(self, tool, streamable_clip, tmp_path):
        # Fed slowly through a FIFO, the run lasts long enough for an estimate.
        fifo = tmp_path / "slow.mp4"
        os.mkfifo(fifo)
        data = streamable_clip.read_bytes()

        def feed():
            with open(fifo, "wb") as writer:
                step = len(data) // 30 + 1
                for start in range(0, len(data), step):
                    writer.write(data[start:start + step])
                    writer.flush()
                    time.sleep(0.05)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        status, written = read_terminal(tool, fifo)
        feeder.join(timeout=60)
        assert status == 0
        lefts = re.findall(r"slow\.mp4: \d+ frames, \d+\.\d fps, (\d+)%, (\d+) s left", written)
        assert lefts, written
        assert all(int(left) < 10 for _, left in lefts)

    def test_summary_for_each_input_that_succeeded(self, tool, scene_clip, tmp_path):
        missing = tmp_path / "missing.mp4"
        status, written = read_terminal(tool, "--output-dir", tmp_path / "out", scene_clip,
                                        missing)
        assert status == 11
        lines = [line.rsplit("\r", 1)[-1] for line in written.split("\r\n")]
        assert sum(line.startswith(f"{scene_clip}: ") and line.endswith(" fps")
                   for line in lines) == 1
        assert (f"{missing}: input/output error: failed to open input: {missing} "
                "(No such file or directory)") in lines
        assert not any(line.startswith(f"{missing}: ") and "frames" in line for line in lines)

    @pytest.mark.parametrize("flag", ["--quiet", "--trace"])
    def test_off_with_quiet_and_trace(self, tool, scene_clip, flag):
        status, written = read_terminal(tool, flag, scene_clip)
        assert status == 0
        assert "fps" not in written


# File names as the tool shows them to people: one line each, with no byte that a terminal
# acts on. Every name ends in ".mp4" so that each case is told apart by what precedes it.
SHOWN_NAMES = [
    (b"new\nline.mp4", "new\\nline.mp4"),
    (b"\x1b]0;title\x07\x1b[2J.mp4", "\\x1b]0;title\\x07\\x1b[2J.mp4"),
    ("c1-\u0085\u009b.mp4".encode(), "c1-\\u0085\\u009b.mp4"),
    # A stray byte, a sequence cut short, a surrogate, an overlong slash.
    (b"bad-\xff-\xc3(-\xed\xa0\x80-\xc0\xaf.mp4",
     "bad-\\xff-\\xc3(-\\xed\\xa0\\x80-\\xc0\\xaf.mp4"),
    # The backslash is escaped too, so that "\\n" in a name is not taken for a newline.
    (b"back\\slash\\n.mp4", "back\\\\slash\\\\n.mp4"),
    (b"tab\tcr\rdel\x7f.mp4", "tab\\tcr\\rdel\\x7f.mp4"),
    # Printable characters beyond ASCII stay as they are, U+00A0 just after the C1 range too.
    ("caf\u00e9-\u00a0-\u65e5\u672c.mp4".encode(), "caf\u00e9-\u00a0-\u65e5\u672c.mp4"),
]


@pytest.mark.parametrize("name, shown", SHOWN_NAMES)
class TestNamesShownToPeople:
    """Error, usage and summary lines escape what a name holds; the outputs keep it exact."""

    def test_error_and_usage_lines(self, tool, scene_clip, tmp_path, name, shown):
        missing = run(tool, os.fsdecode(name), cwd=tmp_path)
        assert missing.returncode == 11
        assert missing.stderr.decode() == (
            f"input/output error: failed to open input: {shown} (No such file or directory)\n")

        shutil.copy(scene_clip, tmp_path / os.fsdecode(name))
        both = run(tool, "-o", os.fsdecode(name), os.fsdecode(name), cwd=tmp_path)
        assert both.returncode == 2
        assert both.stderr.decode().startswith(
            f"tarnvel: '{shown}' is both an input and an output\n")

    def test_summary_line_on_a_terminal(self, tool, scene_clip, scene_frames, tmp_path, name,
                                        shown):
        shutil.copy(scene_clip, tmp_path / os.fsdecode(name))
        cuts = len(ok(tool, scene_clip).splitlines())
        status, written = read_terminal_bytes(tool, os.fsdecode(name), cwd=tmp_path)
        assert status == 0
        # Well-formed UTF-8 with no control character but the line's own returns and the
        # terminal's \r\n for the summary's newline.
        text = written.decode()
        assert not [c for c in text if c not in "\r\n" and unicodedata.category(c) == "Cc"], text
        assert text.endswith("\r\n") and "\n" not in text[:-1], text
        summary = (f"{re.escape(shown)}: {scene_frames} frames, {cuts} scenes, {cuts - 1} cuts, "
                   "\\d+ fps")
        assert re.search(rf"\r{summary}\r\n$", text), text

    def test_outputs_keep_the_exact_name(self, tool, scene_clip, tmp_path, name, shown):
        shutil.copy(scene_clip, tmp_path / os.fsdecode(name))
        listed = run(tool, "-f", "json", os.fsdecode(name), cwd=tmp_path)
        assert listed.returncode == 0, listed.stderr
        assert listed.stdout.count(b"\n") == 1
        if not shown.startswith("bad-"):
            assert json.loads(listed.stdout)["input"] == name.decode()

        written = run(tool, "-f", "json", "-o", "out.json", os.fsdecode(name), cwd=tmp_path)
        assert written.returncode == 0, written.stderr
        assert (tmp_path / "out.json").read_bytes() == listed.stdout


def test_benchmark_smoke(build_dir, tmp_path):
    """The end-to-end benchmark runs and prints its table (on one tiny clip, one round)."""
    result = subprocess.run([sys.executable, str(REPO_ROOT / "bench" / "e2e" / "run.py"),
                             "--smoke", "--build", str(build_dir), "--cache", str(tmp_path)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    for row in ("decode only", "detect_frames (tool)", "detect_frames native_res (tool)",
                "ffmpeg scdet", "Targets"):
        assert row in result.stdout


def test_demo_shows_the_module_and_the_tool(build_dir):
    """scripts/demo.sh on the build under test: the module's lists and the tool's outputs of its
    sample agree on the four scenes."""
    if build_dir.parent.resolve() != (REPO_ROOT / "build").resolve():
        pytest.skip("the demo builds a preset of this tree's build/ folder")
    result = subprocess.run(["bash", str(REPO_ROOT / "scripts" / "demo.sh"), build_dir.name],
                            capture_output=True, text=True, timeout=600,
                            stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-2000:]
    shown = result.stdout[result.stdout.index("detect_frames:"):]
    assert shown.startswith("detect_frames: [0, 25, 50, 75]\n")
    assert "\n$ tarnvel sample.mkv\n0\n25\n50\n75\n" in shown
    assert "\n4,75,99,3,4,25,1\n" in shown  # the csv, its CR LF read as text
    listed = json.loads(shown.split("$ tarnvel -f json - < sample.mkv\n", 1)[1])
    assert (listed["input"], listed["cut_frames"]) == ("-", [0, 25, 50, 75])
