"""Synthetic benchmark clips, made once with the ffmpeg command and kept in a cache directory.

Every clip is a sequence of scenes with their own kind of motion (moving test patterns, zooms,
pans over a large picture, animated fractals, cellular automata, scrolling, film-like grain),
joined by hard cuts, so that decoding and detection see the kind of work a real film gives.
"""

from __future__ import annotations

import importlib
import os
import subprocess
import sys
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

# The scene clips are joined as every sample clip of the project is.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from clip_recipes import QUIET_FFMPEG, joined_scenes  # noqa: E402

FPS = 25


@dataclass(frozen=True)
class Clip:
    name: str
    width: int
    height: int
    seconds: float | None  # scene sequence of this length (None: `frames` of one pattern)
    codec_args: tuple[str, ...]
    frames: int | None = None
    label: str = ""
    # Makes the clip at the path given, instead of the scene or pattern command.
    maker: Callable[[Path], None] | None = None

    @property
    def file_name(self) -> str:
        return f"{self.name}.mkv"


H264 = ("-c:v", "libx264", "-preset", "medium", "-crf", "22", "-g", "250")
HEVC = ("-c:v", "libx265", "-preset", "fast", "-crf", "24", "-x265-params", "log-level=error")
H264_FAST = ("-c:v", "libx264", "-preset", "ultrafast", "-crf", "26", "-g", "250")

MAIN_CLIPS = (
    Clip("scenes_1080p_h264", 1920, 1080, 60, H264, label="1920x1080 H.264"),
    Clip("scenes_720p_hevc", 1280, 720, 60, HEVC, label="1280x720 HEVC"),
)
LONG_CLIPS = (
    Clip("long_180p_10k", 320, 180, None, H264_FAST, frames=10_000, label="320x180, 10,000 frames"),
    Clip("long_180p_100k", 320, 180, None, H264_FAST, frames=100_000, label="320x180, 100,000 frames"),
)
SMOKE_CLIPS = (Clip("smoke_240p", 320, 240, 4, H264_FAST, label="320x240 smoke"),)


def photo_clips() -> tuple[tuple[Clip, ...], str | None]:
    """The material that looks like films: photographs panned and zoomed with hard cuts, and a
    strongly noisy pattern, both 1080p H.264, made by bench/photo_clip.py. Without that module,
    the synthetic 1080p clip stands in, and the second value says so."""
    bench = str(Path(__file__).resolve().parents[1])
    if bench not in sys.path:
        sys.path.insert(0, bench)
    try:
        photo_clip = importlib.import_module("photo_clip")
    except ImportError as error:
        return MAIN_CLIPS[:1], (f"bench/photo_clip.py cannot be loaded ({error}): "
                                f"measuring {MAIN_CLIPS[0].label} instead")
    # Kept apart from the scene clips by name, as the module may make them differently later.
    return (
        Clip("photo_1080p_h264", 1920, 1080, 60, (), label="1920x1080 photographs H.264",
             maker=lambda path: photo_clip.make_photo_clip(path, seconds=60, width=1920,
                                                           height=1080, fps=24)),
        Clip("noisy_1080p_h264", 1920, 1080, 60, (), label="1920x1080 noisy pattern H.264",
             maker=lambda path: photo_clip.make_noisy_clip(path)),
    ), None


def _scene_sources(w: int, h: int) -> list[tuple[str, float]]:
    """(source chain, seconds) of each scene of a 60-second sequence at w x h."""
    half = f"{w // 2 // 2 * 2}x{h // 2 // 2 * 2}"
    quarter = f"{w // 4 // 2 * 2}x{h // 4 // 2 * 2}"
    return [
        (f"testsrc2=s={w}x{h}:r={FPS}", 6),
        (f"mandelbrot=s={half}:r={FPS}", 6),
        (f"gradients=s={w}x{h}:r={FPS}:speed=0.015:c0=0x2040a0:c1=0xe0a020:nb_colors=2,"
         "format=yuv420p,noise=c0s=6:c0f=t", 7),
        (f"testsrc=s={2 * w}x{2 * h}:r={FPS},crop={w}:{h}:x='t*{w // 8}':y='t*{h // 12}'", 6),
        (f"life=s={quarter}:r={FPS}:mold=10:ratio=0.2:death_color=#202020:life_color=#40c040,"
         f"scale={w}:{h}:flags=neighbor", 5),
        (f"smptehdbars=s={w}x{h}:r={FPS},scroll=horizontal=0.003,"
         "format=yuv420p,noise=c0s=5:c0f=t", 5),
        (f"cellauto=s={quarter}:r={FPS}:rule=110", 4),
        (f"testsrc2=s={w}x{h}:r={FPS},zoompan=z='min(zoom+0.004,1.6)':d=1:s={w}x{h}:fps={FPS}", 6),
        (f"mandelbrot=s={half}:r={FPS}:start_x=-0.743643887037151:start_y=0.131825904205330:"
         "start_scale=0.01,hue=h=t*20", 5),
        (f"color=c=0x303840:s={w}x{h}:r={FPS},"
         f"drawbox=x='mod(t*300,{w})':y={h // 3}:w={w // 6}:h={h // 4}:color=0xd0c0a0:t=fill,"
         "format=yuv420p,noise=c0s=6:c0f=t", 5),
        (f"testsrc2=s={w}x{h}:r={FPS},hue=h=t*40:s=1.3,scroll=vertical=0.002", 5),
    ]


def _scene_command(clip: Clip, output: Path) -> list[str]:
    scenes = _scene_sources(clip.width, clip.height)
    total = sum(seconds for _, seconds in scenes)
    scale = clip.seconds / total
    # Every scene scaled to the clip's size, since some are made smaller or larger.
    chains = [(f"{source},scale={clip.width}:{clip.height},setsar=1,format=yuv420p",
               f"{seconds * scale:.3f}") for source, seconds in scenes]
    return [*QUIET_FFMPEG, "-filter_complex", joined_scenes(*chains), "-r", str(FPS),
            *clip.codec_args, "-pix_fmt", "yuv420p", "-an", str(output)]


def _pattern_command(clip: Clip, output: Path) -> list[str]:
    source = f"testsrc2=s={clip.width}x{clip.height}:r={FPS}"
    return [*QUIET_FFMPEG, "-f", "lavfi", "-i", source, "-frames:v", str(clip.frames),
            *clip.codec_args, "-pix_fmt", "yuv420p", "-an", str(output)]


def ensure_clip(clip: Clip, cache: Path) -> Path:
    """The clip's path in `cache`, made first when it is not there yet."""
    cache.mkdir(parents=True, exist_ok=True)
    path = cache / clip.file_name
    if path.exists():
        return path
    # Made under a temporary name and renamed, so an interrupted run leaves no half clip.
    partial = cache / f".partial-{os.getpid()}-{clip.file_name}"
    command = (None if clip.maker is not None
               else _scene_command(clip, partial) if clip.seconds is not None
               else _pattern_command(clip, partial))
    print(f"making {path.name} ...", flush=True)
    try:
        if clip.maker is not None:
            clip.maker(partial)
        else:
            subprocess.run(command, check=True)
        partial.replace(path)
    finally:
        partial.unlink(missing_ok=True)
    return path
