"""Fixtures for the command-line tool's tests: the built tool, the Python module beside it,
and small clips made with the ffmpeg command.

The build directory comes from TARNVEL_BUILD_DIR (scripts/test_cli.sh sets it), by default
build/release.
"""

from __future__ import annotations

import importlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def build_dir() -> Path:
    return Path(os.environ.get("TARNVEL_BUILD_DIR", ROOT / "build" / "release")).resolve()


@pytest.fixture(scope="session")
def tool() -> Path:
    path = build_dir() / "tools" / "tarnvel"
    if not path.exists():
        pytest.fail(f"{path} is missing: build the project first")
    return path


@pytest.fixture(scope="session")
def module():
    """The Python module from the same build, for comparing the tool's output with it."""
    module_dir = build_dir() / "src" / "binding"
    if not any(module_dir.glob("tarnvel_rs*.so")):
        pytest.fail(f"the Python module is missing in {module_dir}")
    sys.path.insert(0, str(module_dir))
    return importlib.import_module("tarnvel_rs")


def run(tool, *args, cwd=None, **kwargs):
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=120, **kwargs)


def ok(tool, *args) -> bytes:
    result = run(tool, *args)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""  # no progress line when standard error is not a terminal
    return result.stdout


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args],
                   check=True)


@pytest.fixture(scope="session")
def clips(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("clips")


@pytest.fixture(scope="session")
def scene_clip(clips) -> Path:
    """Three scenes of 40 frames each (moving pattern, fractal zoom, scrolling bars)."""
    path = clips / "scenes.mp4"
    graph = ("[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p[out]")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1.6",
           "-f", "lavfi", "-i", "mandelbrot=s=320x240:r=25,trim=duration=1.6",
           "-f", "lavfi", "-i", "smptebars=s=320x240:r=25:d=1.6,scroll=horizontal=0.01",
           "-filter_complex", graph, "-map", "[out]", "-c:v", "libx264", "-preset", "ultrafast",
           str(path))
    return path


@pytest.fixture(scope="session")
def scene_frames(scene_clip) -> int:
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                          str(scene_clip)], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


@pytest.fixture(scope="session")
def broken_png(clips) -> Path:
    """A PNG whose image data is garbage: the container opens, the decoder refuses."""
    png = clips / "broken.png"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x64:d=0.04", "-frames:v", "1", str(png))
    data = bytearray(png.read_bytes())
    idat = data.index(b"IDAT") + 4
    data[idat:idat + 40] = bytes(range(40))
    png.write_bytes(bytes(data))
    return png


@pytest.fixture(scope="session")
def audio_only(clips) -> Path:
    path = clips / "tone.wav"
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", str(path))
    return path
