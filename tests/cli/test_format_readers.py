"""The formats that other programs read, read by those programs or by readers written here
from the formats' own layouts: ffmpeg with -force_key_frames, Python's csv module, a CMX 3600
edit decision list parser and a "timecode format v2" reader; and the inputs these formats
refuse rather than guess a time or a rate."""

from __future__ import annotations

import csv
import io
import json
import re
import shutil
import subprocess
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pycmx
import pytest

from conftest import ok, run
from media_support import ffmpeg, foreign_tool_env
from timed_media import (REFUSALS, make_rateless_clip, make_segmented_clip, make_timed_clips, make_untimed_clip,
                         picture_types, probed)


@pytest.fixture(scope="module")
def timed_clips(clips, scene_clip) -> dict[str, Path]:
    return make_timed_clips(clips, scene_clip)


@pytest.fixture(scope="module")
def untimed_clip(clips, scene_clip) -> Path:
    return make_untimed_clip(clips, scene_clip)


@pytest.fixture(scope="module")
def audio_first_clip(clips, scene_clip) -> Path:
    """The scene clip's video half a second after the start of a sound: ffmpeg's clock starts
    with the sound."""
    path = clips / "audio first.mkv"
    ffmpeg("-itsoffset", "0.5", "-i", scene_clip, "-f", "lavfi", "-i", "sine=duration=5",
           "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", path)
    return path


@pytest.fixture(scope="module")
def ntsc_clip(clips) -> Path:
    """Just over a minute at 30000/1001 frames a second, then another scene: drop-frame
    timecode skips its first numbers after the minute."""
    path = clips / "ntsc.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=30000/1001:d=61", "-f", "lavfi", "-i",
           "mandelbrot=s=64x48:r=30000/1001,trim=duration=1", "-filter_complex",
           "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset",
           "ultrafast", path)
    return path


@pytest.fixture(scope="module")
def rateless_clip(clips, scene_clip) -> Path:
    path = make_rateless_clip(clips, scene_clip)
    assert probed(path)[1] == "0/0"
    return path


def listing(tool, clip) -> dict:
    return json.loads(ok(tool, "-f", "json", clip))


def average_rate(clip: Path) -> Fraction:
    return Fraction(probed(clip)[1])


def microseconds(seconds: Fraction) -> Decimal:
    return Decimal(round(seconds * 1_000_000)) / 1_000_000


class TestForceKeyFramesInFfmpeg:
    """ffmpeg keys exactly the cut frames from the list, at constant and variable rate."""

    # No I frame of the encoder's own: only the list or the qpfile can place one.
    X264 = ("-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
            "keyint=100000:min-keyint=100000:scenecut=0")

    def encoded(self, clip: Path, out: Path, *options) -> str:
        ffmpeg("-i", clip, "-fps_mode", "passthrough", *self.X264, *options, out)
        return picture_types(out)

    @pytest.mark.parametrize("kind", ["constant", "start offset", "variable", "audio first"])
    def test_i_frames_are_the_cuts(self, tool, timed_clips, audio_first_clip, tmp_path, kind):
        clip = audio_first_clip if kind == "audio first" else timed_clips[kind]
        cuts = listing(tool, clip)["cut_frames"]
        keys = ok(tool, "-f", "force_key_frames", clip).decode()
        assert re.fullmatch(r"-?\d+(\.\d+)?(,-?\d+(\.\d+)?)*\n", keys), keys
        types = self.encoded(clip, tmp_path / "out.mkv", "-force_key_frames", keys.strip())
        assert len(types) == len(probed(clip)[0])  # no frame dropped or added
        assert [k for k, kind in enumerate(types) if kind == "I"] == cuts
        assert len(cuts) == 3
        if kind == "audio first":  # the times count from the sound's start
            assert keys.startswith("0.5")

    def test_without_the_list_and_with_a_qpfile_only_the_first_frame_is_keyed(
            self, tool, scene_clip, tmp_path):
        # What --help warns of: ffmpeg's libx264 takes no qpfile, yet the encode succeeds.
        qpfile = tmp_path / "cuts.qpfile"
        qpfile.write_bytes(ok(tool, "-f", "qpfile", scene_clip))
        assert self.encoded(scene_clip, tmp_path / "plain.mkv").count("I") == 1
        params = self.X264[-1] + f":qpfile={qpfile}"
        ffmpeg("-i", scene_clip, *self.X264[:-1], params, tmp_path / "qp.mkv")
        assert picture_types(tmp_path / "qp.mkv").count("I") == 1

CSV_HEADER = ["scene", "first_frame", "last_frame", "start_time", "end_time", "frames",
              "seconds"]


def read_csv(data: bytes) -> list[dict[str, str]]:
    text = data.decode()
    # RFC 4180: every record, the header's too, ends in CR LF.
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    assert rows[0] == CSV_HEADER
    assert all(len(row) == len(CSV_HEADER) for row in rows)
    return [dict(zip(CSV_HEADER, row)) for row in rows[1:]]


class TestCsvInTheCsvModule:
    @pytest.mark.parametrize("kind", ["constant", "start offset", "variable", "long gap"])
    def test_rows_are_the_scenes_between_the_cuts(self, tool, timed_clips, kind):
        clip = timed_clips[kind]
        listed = listing(tool, clip)
        times, rate = probed(clip)
        cuts, count = listed["cut_frames"], listed["frame_count"]
        rows = read_csv(ok(tool, "-f", "csv", clip))
        ends = cuts[1:] + [count]
        assert [int(row["scene"]) for row in rows] == list(range(1, len(cuts) + 1))
        assert [int(row["first_frame"]) for row in rows] == cuts
        assert [int(row["last_frame"]) for row in rows] == [end - 1 for end in ends]
        assert [int(row["frames"]) for row in rows] == [e - c for c, e in zip(cuts, ends)]
        # The json line's times, at its precision.
        assert [float(row["start_time"]) for row in rows] == listed["cut_times"]
        # A variable-rate stream's last frame lasts as long as the one before it.
        last_frame = times[-1] - times[-2] if kind in ("variable", "long gap") \
            else 1 / Fraction(rate)
        last_end = times[-1] + last_frame
        expected_ends = [microseconds(times[end]) for end in ends[:-1]]
        expected_ends.append(microseconds(last_end))
        assert [Decimal(row["end_time"]) for row in rows] == expected_ends
        assert [Decimal(row["seconds"]) for row in rows] == [
            Decimal(row["end_time"]) - Decimal(row["start_time"]) for row in rows]
        if kind == "constant":
            assert rows[-1]["end_time"] == "4.8"  # 120 frames of 1/25 s

    def test_unknown_times_are_empty_fields(self, tool, untimed_clip, scene_clip):
        rows = read_csv(ok(tool, "-f", "csv", untimed_clip))
        assert [int(row["first_frame"]) for row in rows] == listing(tool, scene_clip)["cut_frames"]
        assert {row[field] for row in rows for field in ("start_time", "end_time", "seconds")} \
            == {""}


class Edl:
    """A CMX 3600 edit decision list read by its columns: the event number in 1-3, the reel in
    6-13, the channels in 15-18, the transition in 21 and the source in, source out, record in
    and record out timecodes in 30-40, 42-52, 54-64 and 66-76."""

    EVENT = re.compile(r"\d{3}  [ -~]{8} [ -~]{4}  [CDWK][ -~]{8}"
                       r"(\d\d:\d\d:\d\d[:;]\d\d ){3}\d\d:\d\d:\d\d[:;]\d\d")

    def __init__(self, text: str, frames_per_second: int):
        lines = text.split("\n")
        assert lines.pop() == ""  # every line ends in a line feed
        assert lines[0].startswith("TITLE: ")
        self.title = lines[0][len("TITLE: "):]
        assert lines[1] in ("FCM: NON-DROP FRAME", "FCM: DROP FRAME")
        self.drop_frame = lines[1] == "FCM: DROP FRAME"
        self.fps = frames_per_second
        self.events = []
        for line in lines[2:]:
            if line.startswith("* FROM CLIP NAME: "):
                self.events[-1]["clip"] = line[len("* FROM CLIP NAME: "):]
            elif line:
                assert self.EVENT.fullmatch(line), line
                self.events.append({
                    "number": int(line[0:3]), "reel": line[5:13].rstrip(),
                    "channels": line[14:18].rstrip(), "transition": line[20],
                    "times": [self.frame(line[c:c + 11]) for c in (29, 41, 53, 65)]})

    def frame(self, timecode: str) -> int:
        hours, minutes, seconds, frames = (int(timecode[k:k + 2]) for k in (0, 3, 6, 9))
        assert (timecode[8] == ";") == self.drop_frame
        assert minutes < 60 and seconds < 60 and frames < self.fps
        count = ((hours * 60 + minutes) * 60 + seconds) * self.fps + frames
        if not self.drop_frame:
            return count
        dropped = self.fps // 15  # numbers skipped at each minute but the tenth
        assert not (seconds == 0 and frames < dropped and minutes % 10), timecode
        all_minutes = hours * 60 + minutes
        return count - dropped * (all_minutes - all_minutes // 10)


class TestEdlInACmx3600Reader:
    @pytest.mark.parametrize("clip_name, drop_frame", [("scene_clip", False),
                                                       ("ntsc_clip", True)])
    def test_one_event_per_scene_on_the_clips_frames(self, tool, request, clip_name,
                                                     drop_frame):
        clip = request.getfixturevalue(clip_name)
        listed = listing(tool, clip)
        cuts, count = listed["cut_frames"], listed["frame_count"]
        edl = Edl(ok(tool, "-f", "edl", clip).decode(), round(average_rate(clip)))
        assert edl.drop_frame == drop_frame
        assert edl.title == clip.name
        assert [event["number"] for event in edl.events] == list(range(1, len(cuts) + 1))
        assert {(e["reel"], e["channels"], e["transition"], e["clip"]) for e in edl.events} \
            == {("AX", "V", "C", clip.name)}
        # Source and record in and out: each scene's first frame and the one after its last.
        spans = list(zip(cuts, cuts[1:] + [count]))
        assert [event["times"] for event in edl.events] == [[a, b, a, b] for a, b in spans]
        if drop_frame:
            assert count > 1800  # the numbers of the second minute are the dropped ones

def mkvmerge(*args):
    tool = shutil.which("mkvmerge")
    if tool is None:
        pytest.fail("the NTSC tests need mkvmerge (mkvtoolnix; scripts/setup.sh installs it)")
    subprocess.run([tool, "-q", *args], check=True, env=foreign_tool_env(), timeout=120)


@pytest.fixture(scope="module")
def ntsc_remuxes(clips) -> dict[str, Path]:
    """A 59.94 fps MP4 past a minute with a cut, and that stream remuxed to Matroska by ffmpeg
    and by mkvmerge, which store its rate in milliseconds."""
    source = clips / "ntsc60.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=60000/1001:d=62", "-f", "lavfi", "-i",
           "mandelbrot=s=64x48:r=60000/1001,trim=duration=1", "-filter_complex",
           "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset",
           "ultrafast", source)
    made = {"mp4": source, "ffmpeg": clips / "ntsc60 ffmpeg.mkv",
            "mkvmerge": clips / "ntsc60 mkvmerge.mkv"}
    ffmpeg("-i", source, "-c", "copy", made["ffmpeg"])
    mkvmerge("-o", made["mkvmerge"], source)
    return made


@pytest.mark.parametrize("muxer", ["ffmpeg", "mkvmerge"])
def test_an_ntsc_rate_stored_approximately_is_ntsc(tool, ntsc_remuxes, muxer):
    clip, source = ntsc_remuxes[muxer], ntsc_remuxes["mp4"]
    assert average_rate(clip) != Fraction(60000, 1001)  # what the container says
    assert listing(tool, clip)["frame_rate"] == "60000/1001"
    edl = ok(tool, "-f", "edl", clip).decode()
    assert edl.replace(clip.name, source.name) == ok(tool, "-f", "edl", source).decode()
    assert "FCM: DROP FRAME\n" in edl
    # As an editing program's CMX 3600 reader takes it: drop-frame times, one event a scene.
    parsed = pycmx.parse_cmx3600(io.StringIO(edl))
    edits = [edit for event in parsed.events for edit in event.edits]
    assert len(edits) == len(listing(tool, clip)["cut_frames"]) == 2
    assert all(";" in edit.record_out for edit in edits)


@pytest.fixture(scope="module")
def segmented_clip(clips) -> Path:
    path = make_segmented_clip(clips)
    assert average_rate(path) == 24
    return path


class TestVariableRateMatroska:
    def test_the_rate_is_the_timestamps_average(self, tool, segmented_clip):
        times, _ = probed(segmented_clip)
        assert len(times) == 318
        rate = Fraction(listing(tool, segmented_clip)["frame_rate"])
        assert rate == (len(times) - 1) / (times[-1] - times[0])

    def test_the_last_scene_ends_with_its_last_frame(self, tool, segmented_clip):
        times, _ = probed(segmented_clip)
        rows = read_csv(ok(tool, "-f", "csv", segmented_clip))
        # The last segment runs at 50 fps.
        assert Decimal(rows[-1]["end_time"]) == microseconds(times[-1] + Fraction(1, 50))

    def test_an_edl_is_refused_as_a_rate_it_cannot_carry(self, tool, segmented_clip, clips):
        result = run(tool, "-f", "edl", segmented_clip)
        assert (result.returncode, result.stdout) == (13, b"")
        assert result.stderr.decode().startswith(
            "unsupported operation: EDL timecodes of a variable-rate stream are unsupported "
            "(frame ")
        fast = clips / "fast.mp4"
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=120:d=0.5", "-c:v", "libx264", fast)
        assert run(tool, "-f", "edl", fast).returncode == 13

def read_timecodes_v2(text: str) -> list[Decimal]:
    """A "timecode format v2" file: the header line, then one time in milliseconds per frame,
    in order; lines starting with "#" are comments."""
    lines = text.split("\n")
    assert lines.pop() == ""
    assert lines[0] == "# timecode format v2"
    times = [Decimal(line) for line in lines[1:] if line and not line.startswith("#")]
    assert times == sorted(times), "a reader takes only times that never go back"
    return times


class TestTimecodesV2InAReader:
    @pytest.mark.parametrize("kind", ["constant", "start offset", "variable", "long gap"])
    def test_a_line_for_every_frame_at_its_time(self, tool, timed_clips, kind):
        clip = timed_clips[kind]
        text = ok(tool, "-f", "timecodes", clip).decode()
        # Milliseconds to the microsecond, without trailing zeros.
        assert all(re.fullmatch(r"\d+(\.\d{0,2}[1-9])?", line) for line in text.split("\n")[1:-1])
        times, _ = probed(clip)
        assert read_timecodes_v2(text) == [microseconds(t) * 1000 for t in times]
        assert len(times) == listing(tool, clip)["frame_count"]
        if kind == "constant":
            assert text.startswith("# timecode format v2\n0\n40\n80\n")


@pytest.mark.parametrize("format, suffix, refused, message", REFUSALS)
def test_what_cannot_be_known_fails_the_input(tool, request, scene_clip, tmp_path, format,
                                              suffix, refused, message):
    # Times are never guessed, nor is the rate of an EDL's timecodes.
    clip = request.getfixturevalue(f"{refused}_clip")
    message = f"decode error: {message}"
    result = run(tool, "-f", format, clip)
    assert (result.returncode, result.stdout) == (12, b"")
    assert result.stderr.decode() == message + "\n"

    target = tmp_path / "cuts.txt"
    assert run(tool, "-f", format, "-o", target, clip).returncode == 12
    # With several inputs the others still get their file.
    out = tmp_path / "out"
    several = run(tool, "-f", format, "--output-dir", out, clip, scene_clip)
    assert several.returncode == 12
    assert several.stderr.decode() == f"{clip}: {message}\n"
    name = "out/" + scene_clip.name + suffix
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == ["out", name]
    assert (tmp_path / name).read_bytes() == ok(tool, "-f", format, scene_clip)
