"""Fixtures for the command-line tool's tests: small clips made with the ffmpeg command, and
helpers that run the tool. The build under test, the tool and the module come from
tests/conftest.py."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path

import pytest

from clip_recipes import THREE_SCENES, scenes
from media_support import (  # noqa: F401 (wait_until_opening_a_fifo: for the tests)
    default_signal_dispositions,
    ffmpeg,
    foreign_tool_env,
    wait_until_opening_a_fifo,
)


def run(tool, *args, cwd=None, **kwargs):
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=120, **kwargs)


def tree(directory: Path) -> dict[str, bytes]:
    """Every file under `directory`, by its relative name, with its bytes."""
    return {str(p.relative_to(directory)): p.read_bytes()
            for p in sorted(directory.rglob("*")) if p.is_file()}


def ok(tool, *args) -> bytes:
    result = run(tool, *args)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""  # no progress line when standard error is not a terminal
    return result.stdout


def wait_until_it_takes(process, signal_number, timeout=60):
    """Waits until the started tool has blocked `signal_number` for its signal thread, which it
    does first thing: sent before that, the signal would end it by the default action instead
    of its own stop. Returns early when the tool has ended."""
    bit = 1 << (signal_number - 1)
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        try:
            status = Path(f"/proc/{process.pid}/status").read_text()
        except OSError:
            return
        blocked = next(line.split()[1] for line in status.splitlines()
                       if line.startswith("SigBlk:"))
        if int(blocked, 16) & bit:
            return
        time.sleep(0.005)


@pytest.fixture
def spawn():
    """Starts the tool in the background, as Popen(tool, *args, ...) with standard input closed
    and both outputs piped unless the keywords say otherwise, and with the default signal
    dispositions whatever the suite inherited (`preexec` runs after that reset, to ignore a
    signal on purpose). Whatever the test's outcome, every process started is killed and
    reaped when the test ends, so a tool stuck where a signal did not reach it never outlives
    its test."""
    started = []

    def start(tool, *args, preexec=None, **kwargs):
        def prepare_child():
            default_signal_dispositions()
            if preexec is not None:
                preexec()

        options = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE,
                   "stderr": subprocess.PIPE, **kwargs}
        process = subprocess.Popen([str(tool), *map(str, args)], preexec_fn=prepare_child,
                                   **options)
        started.append(process)
        return process

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
        # Closes the pipes and reaps the process.
        with process:
            pass


@pytest.fixture(scope="session")
def clips(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("clips")


@pytest.fixture(scope="session")
def scene_clip(clips) -> Path:
    """Three scenes of 40 frames each (moving pattern, fractal zoom, scrolling bars)."""
    path = clips / "scenes.mp4"
    ffmpeg("-f", "lavfi", "-i", scenes("320x240", 25, *THREE_SCENES), "-c:v", "libx264",
           "-preset", "ultrafast", str(path))
    return path


@pytest.fixture(scope="session")
def scene_frames(scene_clip) -> int:
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                          str(scene_clip)], check=True, capture_output=True, text=True,
                         env=foreign_tool_env())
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
