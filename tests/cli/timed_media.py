"""Clips whose frames have chosen timestamps, and what ffprobe reads of their clocks: for the
tests of the formats that give times."""

from __future__ import annotations

import json
import subprocess
from fractions import Fraction
from pathlib import Path

from clip_recipes import THREE_SCENES, scenes
from media_support import ffmpeg, foreign_tool_env

# Three scenes at 25 frames per second (hard cuts at frames 40 and 80), for clips whose
# timestamps are then rewritten.
SCENES = scenes("160x120", 25, *THREE_SCENES)


def vfr_clip(path: Path, pts: str, *container) -> Path:
    # Set on the output side: the command would smooth a jump in its input's timestamps.
    ffmpeg("-f", "lavfi", "-i", SCENES, "-vf", f"settb=1/90000,setpts='{pts}'", "-fps_mode", "passthrough",
           "-enc_time_base:v", "1/90000", "-c:v", "libx264", "-preset", "ultrafast", *container, path)
    return path


def make_timed_clips(clips: Path, scene_clip: Path) -> dict[str, Path]:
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


def make_segmented_clip(clips: Path) -> Path:
    """Segments at 24, 60, 29.97, 10 and 50 fps, 318 frames, in one Matroska track, which
    states only the first segment's rate."""
    sources = ["testsrc2=s=160x120:r=24:d=2", "mandelbrot=s=160x120:r=60,trim=duration=2",
               "smptebars=s=160x120:r=30000/1001:d=2", "testsrc=s=160x120:r=10:d=2",
               "rgbtestsrc=s=160x120:r=50:d=1.4"]
    graph = ";".join(f"{source},settb=1/1000[s{k}]" for k, source in enumerate(sources))
    graph += ";" + "".join(f"[s{k}]" for k in range(len(sources)))
    graph += f"concat=n={len(sources)}:v=1:a=0,format=yuv420p"
    path = clips / "segments.mkv"
    ffmpeg("-f", "lavfi", "-i", graph, "-fps_mode", "passthrough", "-enc_time_base", "-1",
           "-c:v", "libx264", "-preset", "ultrafast", path)
    return path


def make_audio_first_ts(clips: Path, scene_clip: Path) -> Path:
    """The scene clip in MPEG-TS after 0.52 s of sound: ffmpeg's clock starts with the sound."""
    path = clips / "audio first.ts"
    ffmpeg("-itsoffset", "0.52", "-i", scene_clip, "-f", "lavfi", "-i", "sine=duration=6",
           "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "mp2", path)
    return path


def make_untimed_clip(clips: Path, scene_clip: Path) -> Path:
    """The scene clip as a raw H.264 stream: frames without timestamps."""
    path = clips / "scenes.h264"
    ffmpeg("-i", scene_clip, "-c", "copy", "-f", "h264", path)
    return path


def make_rateless_clip(clips: Path, scene_clip: Path) -> Path:
    """The first frame of the scene clip in IVF: a time base but no average frame rate, and
    no second timestamp to measure one by."""
    path = clips / "rateless.ivf"
    ffmpeg("-i", scene_clip, "-c:v", "libvpx", "-frames:v", "1", path)
    return path


# The formats that fail an input rather than guess: the format, the suffix of its
# --output-dir file, the input that cannot have it (made by make_untimed_clip or
# make_rateless_clip) and the message.
REFUSALS = [
    ("times", ".times.txt", "untimed", "no timestamp for cut frame 0"),
    ("force_key_frames", ".force_key_frames.txt", "untimed", "no timestamp for cut frame 0"),
    ("timecodes", ".timecodes.txt", "untimed", "no timestamp for frame 0"),
    ("edl", ".edl", "rateless", "no frame rate for the EDL's timecodes"),
]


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


def picture_types(clip: Path) -> str:
    """One letter per frame of the clip's video stream (I, P, B), as ffprobe decodes it."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type",
         "-of", "json", str(clip)], check=True, capture_output=True, text=True,
        env=foreign_tool_env())
    return "".join(frame["pict_type"] for frame in json.loads(out.stdout)["frames"])
