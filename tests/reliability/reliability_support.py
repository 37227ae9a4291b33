"""Helpers of the reliability tests: tools run without the sanitizer runtimes, test media
recipes, and scenarios run in an interpreter of their own."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# How long any child interpreter may take before it counts as hung.
CHILD_TIMEOUT = 120

REPO_ROOT = Path(__file__).resolve().parents[2]


def under_sanitizer():
    return "asan" in os.environ.get("LD_PRELOAD", "")


def foreign_tool_env():
    """The environment for tools that are not built with the sanitizers."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def ffmpeg(*args):
    tool = shutil.which("ffmpeg")
    if tool is None:
        pytest.fail("the ffmpeg command-line tool is needed to make test media")
    subprocess.run(
        [tool, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
        check=True,
        env=foreign_tool_env(),
        timeout=CHILD_TIMEOUT,
    )


def two_scenes(size, seconds, rate=25):
    """A filter graph: a test pattern, then a fractal, each `seconds` long; one hard cut."""
    return (
        f"testsrc2=size={size}:rate={rate}:duration={seconds}[a];"
        f"mandelbrot=size={size}:rate={rate}[m];[m]trim=duration={seconds}[b];"
        "[a][b]concat=n=2:v=1,format=yuv420p"
    )


def run_python(code, *, args=(), timeout=CHILD_TIMEOUT, env=None, script_dir=None):
    """Runs `code` as a script file in a fresh interpreter; returns the CompletedProcess.

    A script file (not ``-c``) lets multiprocessing's spawn method re-import its functions.
    """
    directory = Path(script_dir) if script_dir else Path(os.environ.get("TMPDIR", "/tmp"))
    script = directory / f"tarnvel_scenario_{os.getpid()}_{abs(hash(code))}.py"
    script.write_text(textwrap.dedent(code))
    try:
        return subprocess.run(
            [sys.executable, str(script), *map(str, args)],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=env if env is not None else dict(os.environ),
        )
    finally:
        script.unlink(missing_ok=True)
