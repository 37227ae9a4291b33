"""Helpers shared by the module's tests (conftest.py holds the fixtures)."""

import os
import subprocess

from media_support import REPO_ROOT, python_env  # noqa: F401  (re-exported for the tests)

# The clips (conftest.py's fixtures) every result of the package is compared on.
CLIPS = ["cut_clip", "noise_clip", "one_frame_clip", "variable_rate_clip", "h264_clip"]


def tool_output(tool, path, format, *options):
    completed = subprocess.run([str(tool), "-q", "-f", format, *options, os.fspath(path)],
                               capture_output=True, timeout=300)
    return completed.returncode, completed.stdout, completed.stderr
