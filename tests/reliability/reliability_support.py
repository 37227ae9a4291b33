"""Helpers of the reliability tests: tools run without the sanitizer runtimes, test media
recipes, and scenarios run in an interpreter of their own."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

# Shared by every suite; imported from here by the reliability tests.
from media_support import (  # noqa: F401
    REPO_ROOT,
    ffmpeg,
    foreign_tool_env,
    two_scenes,
    under_sanitizer,
    wait_until_opening_a_fifo,
)

# How long any child interpreter may take before it counts as hung.
CHILD_TIMEOUT = 120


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
