"""Small test media for the module's tests, made with the ffmpeg command from lavfi sources.
Which build is tested is decided in tests/conftest.py, as for every suite."""

import pathlib

import pytest

from clip_recipes import joined_scenes, mpeg4_scenes, two_scenes
from media_support import ffmpeg as run_ffmpeg

# Three scenes that share nothing: a pattern, bars and a fractal, one second each at 25 fps.
SCENES = (("testsrc2", 1), ("smptebars", 1), ("mandelbrot", 1))


@pytest.fixture(scope="session")
def media_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("media")


@pytest.fixture(scope="session")
def cut_clip(media_dir):
    """An MPEG-4 clip of three hard-cut scenes (75 frames), scenes starting at 0, 25 and 50."""
    path = media_dir / "three scenes.mkv"
    run_ffmpeg(*mpeg4_scenes("320x240", 25, *SCENES), "-g", "250", str(path))
    return path


@pytest.fixture(scope="session")
def noise_clip(media_dir):
    """Twelve frames of fresh pixel noise: full-size and reduced analysis judge them differently,
    so a result shows which value of native_res a call ran with."""
    path = media_dir / "noise.mkv"
    run_ffmpeg("-f", "lavfi", "-i",
               "nullsrc=s=320x240:r=25,geq=lum='random(1)*255':cb=128:cr=128,format=yuv420p",
               "-frames:v", "12", "-c:v", "ffv1", str(path))
    return path


@pytest.fixture(scope="session")
def one_frame_clip(media_dir):
    path = media_dir / "one frame.mkv"
    run_ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "1",
               "-c:v", "ffv1", str(path))
    return path


@pytest.fixture(scope="session")
def frameless_clip(media_dir):
    """A video stream with known parameters and not one frame: a YUV4MPEG header alone."""
    path = media_dir / "no frames.y4m"
    path.write_bytes(b"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n")
    return path


@pytest.fixture(scope="session")
def audio_only(media_dir):
    path = media_dir / "tone.wav"
    run_ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", str(path))
    return path


@pytest.fixture(scope="session")
def package(module_dir):
    """The package under test, imported from the build beside the module."""
    import tarnvel as package

    assert pathlib.Path(package.__file__).resolve().parent == module_dir / "tarnvel"
    return package


@pytest.fixture(scope="session")
def variable_rate_clip(media_dir):
    """Two scenes whose frames come at 25 and then 10 a second, in MPEG-TS."""
    path = media_dir / "variable rate.ts"
    graph = joined_scenes(("testsrc2=s=160x120:r=25", 1), ("mandelbrot=s=160x120:r=10", 1))
    run_ffmpeg("-filter_complex", graph, "-fps_mode", "passthrough", "-c:v", "mpeg2video",
               "-q:v", "2", str(path))
    return path


@pytest.fixture(scope="session")
def h264_clip(media_dir):
    """One cut in H.264 in MP4, at an odd size."""
    path = media_dir / "cut.mp4"
    run_ffmpeg("-filter_complex", two_scenes("200x150", 1), "-c:v", "libx264", "-preset",
               "ultrafast", str(path))
    return path


@pytest.fixture(scope="session")
def damaged_clip(cut_clip, tmp_path_factory):
    """The three-scene clip with a stretch of its coded pictures overwritten: the decoder
    complains about every damaged picture it meets."""
    data = bytearray(cut_clip.read_bytes())
    for at in range(len(data) // 3, len(data) * 2 // 3, 97):
        data[at : at + 16] = b"\xff" * 16
    path = tmp_path_factory.mktemp("damaged") / "damaged.mkv"
    path.write_bytes(bytes(data))
    return path
