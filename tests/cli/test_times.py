"""The times of the cuts: "cut_times" and "frame_rate" in the json line, and the times
format, checked against what ffprobe reads from the same clips."""

from __future__ import annotations

import json
import subprocess
from fractions import Fraction
from pathlib import Path

import pytest

from conftest import ok
from media_support import ffmpeg, foreign_tool_env
from timed_media import make_timed_clips, make_untimed_clip, probed

@pytest.fixture(scope="module")
def timed_clips(clips, scene_clip) -> dict[str, Path]:
    return make_timed_clips(clips, scene_clip)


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
    if kind == "long gap":  # Matroska states 25 fps, which the 100-hour gap contradicts
        rate = str((len(times) - 1) / (times[-1] - times[0]))
    assert listed["frame_rate"] == rate

    if kind == "constant":
        assert listed["frame_rate"] == "25/1"
        assert listed["cut_times"] == [frame / 25 for frame in cuts]
    if kind == "variable":
        assert listed["cut_times"][1:] != [frame / 25 for frame in cuts[1:]]

    lines = ok(tool, "-f", "times", clip).decode().splitlines()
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
    return make_untimed_clip(clips, scene_clip)


class TestWithoutTimes:
    def test_json_says_null_and_keeps_the_frames(self, tool, untimed_clip, scene_clip):
        listed = json.loads(ok(tool, "-f", "json", untimed_clip))
        assert listed["cut_frames"] == json.loads(ok(tool, "-f", "json", scene_clip))["cut_frames"]
        assert listed["cut_times"] == [None] * len(listed["cut_frames"])

    @pytest.mark.parametrize("frames, rate", [(10, "25/1"), (1, None)])
    def test_without_a_stated_rate_the_timestamps_give_it(self, tool, clips, scene_clip,
                                                          frames, rate):
        ivf = clips / f"scenes {frames}.ivf"  # a time base but no average frame rate
        ffmpeg("-i", scene_clip, "-c:v", "libvpx", "-frames:v", str(frames), ivf)
        assert probed(ivf)[1] == "0/0"
        # One frame has no interval to measure: the rate stays unknown.
        assert json.loads(ok(tool, "-f", "json", ivf))["frame_rate"] == rate
