"""The times of the cuts: "cut_times" and "frame_rate" in the json line, and the timecodes
format, checked against what ffprobe reads from the same clips."""

from __future__ import annotations

import json
import subprocess
from fractions import Fraction
from pathlib import Path

import pytest

from conftest import ok, run
from media_support import ffmpeg, foreign_tool_env

# Three scenes at 25 frames per second (hard cuts at frames 40 and 80), for clips whose
# timestamps are then rewritten.
SCENES = ("testsrc2=s=160x120:r=25:d=1.6[a];mandelbrot=s=160x120:r=25,trim=duration=1.6[b];"
          "smptebars=s=160x120:r=25:d=1.6,scroll=horizontal=0.01[c];"
          "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p")


def vfr_clip(path: Path, pts: str, *container) -> Path:
    # Set on the output side: the command would smooth a jump in its input's timestamps.
    ffmpeg("-f", "lavfi", "-i", SCENES, "-vf", f"settb=1/90000,setpts='{pts}'", "-fps_mode", "passthrough",
           "-enc_time_base:v", "1/90000", "-c:v", "libx264", "-preset", "ultrafast", *container, path)
    return path


@pytest.fixture(scope="module")
def timed_clips(clips, scene_clip) -> dict[str, Path]:
    made = {"constant": scene_clip}
    # MPEG-TS starts its clock well after 0.
    made["start offset"] = clips / "scenes.ts"
    ffmpeg("-i", scene_clip, "-c", "copy", made["start offset"])
    # Frames ever further apart, on a 90 kHz clock: times in fractions of a millisecond.
    made["variable"] = vfr_clip(clips / "variable.mp4", "(N/25+N*N/7000)/TB",
                                "-video_track_timescale", "90000")
    # The third scene 100 hours later: timecodes with three digits of hours.
    made["long gap"] = vfr_clip(clips / "gap.mkv", "(N/25+gte(N,80)*360000)/TB")
    return made


def probed(clip: Path) -> tuple[list[Fraction | None], str]:
    """Each frame's best-effort timestamp minus the stream's start in seconds, exactly, and
    the stream's average frame rate, as ffprobe reads them."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=time_base,start_pts,avg_frame_rate:frame=best_effort_timestamp", "-of", "json",
         str(clip)], check=True, capture_output=True, text=True, env=foreign_tool_env())
    info = json.loads(out.stdout)
    stream = info["streams"][0]
    base = Fraction(stream["time_base"])
    start = int(stream.get("start_pts", 0))
    times = [None if "best_effort_timestamp" not in frame
             else (int(frame["best_effort_timestamp"]) - start) * base
             for frame in info["frames"]]
    return times, stream["avg_frame_rate"]


def microseconds(seconds: Fraction) -> float:
    return round(seconds * 1_000_000) / 1_000_000


def timecode(seconds: float) -> str:
    milliseconds = (round(seconds * 1_000_000) + 500) // 1000
    hours, rest = divmod(milliseconds, 3_600_000)
    return f"{hours:02d}:{rest // 60_000:02d}:{rest // 1000 % 60:02d}.{rest % 1000:03d}"


@pytest.mark.parametrize("kind", ["constant", "start offset", "variable", "long gap"])
def test_cut_times_are_the_frames_timestamps_from_the_start(tool, timed_clips, kind):
    clip = timed_clips[kind]
    listed = json.loads(ok(tool, "-f", "json", clip))
    times, rate = probed(clip)
    assert list(listed)[1:4] == ["cut_frames", "cut_times", "frame_rate"]
    assert listed["frame_count"] == len(times)
    cuts = listed["cut_frames"]
    assert len(cuts) == 3  # frames 0, 40 and 80: the cuts are the same whatever the clock
    assert listed["cut_times"] == [microseconds(times[frame]) for frame in cuts]
    assert listed["cut_times"][0] == 0
    assert listed["frame_rate"] == rate

    if kind == "constant":
        assert listed["frame_rate"] == "25/1"
        assert listed["cut_times"] == [frame / 25 for frame in cuts]
    if kind == "variable":
        assert listed["cut_times"][1:] != [frame / 25 for frame in cuts[1:]]

    lines = ok(tool, "-f", "timecodes", clip).decode().splitlines()
    assert lines == [timecode(seconds) for seconds in listed["cut_times"]]
    if kind == "long gap":
        assert lines[2].startswith("100:00:")


def test_start_offset_clip_does_not_start_at_zero(timed_clips):
    # What the test above relies on: frame 0 of the MPEG-TS clip is not at time 0 itself.
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=start_time", "-of", "json", str(timed_clips["start offset"])],
                         check=True, capture_output=True, text=True, env=foreign_tool_env())
    assert float(json.loads(out.stdout)["streams"][0]["start_time"]) > 0.5


@pytest.fixture(scope="module")
def untimed_clip(clips, scene_clip) -> Path:
    """The scene clip as a raw H.264 stream: frames without timestamps."""
    path = clips / "scenes.h264"
    ffmpeg("-i", scene_clip, "-c", "copy", "-f", "h264", path)
    return path


class TestWithoutTimes:
    def test_json_says_null_and_keeps_the_frames(self, tool, untimed_clip, scene_clip):
        listed = json.loads(ok(tool, "-f", "json", untimed_clip))
        assert listed["cut_frames"] == json.loads(ok(tool, "-f", "json", scene_clip))["cut_frames"]
        assert listed["cut_times"] == [None] * len(listed["cut_frames"])

    def test_unknown_frame_rate_is_null(self, tool, clips, scene_clip):
        ivf = clips / "scenes.ivf"  # a time base but no average frame rate
        ffmpeg("-i", scene_clip, "-c:v", "libvpx", "-frames:v", "10", ivf)
        assert probed(ivf)[1] == "0/0"
        assert json.loads(ok(tool, "-f", "json", ivf))["frame_rate"] is None

    def test_timecodes_fail_the_input_rather_than_guess(self, tool, untimed_clip, scene_clip,
                                                        tmp_path):
        message = "decode error: no timestamp for cut frame 0"
        result = run(tool, "-f", "timecodes", untimed_clip)
        assert (result.returncode, result.stdout) == (12, b"")
        assert result.stderr.decode() == message + "\n"

        target = tmp_path / "cuts.txt"
        assert run(tool, "-f", "timecodes", "-o", target, untimed_clip).returncode == 12
        # With several inputs the others still get their file.
        out = tmp_path / "out"
        several = run(tool, "-f", "timecodes", "--output-dir", out, untimed_clip, scene_clip)
        assert several.returncode == 12
        assert several.stderr.decode() == f"{untimed_clip}: {message}\n"
        assert sorted(p.name for p in tmp_path.rglob("*")) == ["out", "scenes.mp4.timecodes.txt"]
        assert (out / "scenes.mp4.timecodes.txt").read_bytes() == ok(
            tool, "-f", "timecodes", scene_clip)
