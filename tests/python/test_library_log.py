"""FFmpeg's own log stays quiet while a call runs, and is back at the caller's level after it,
however the call ends."""

import subprocess
import sys

import pytest

from module_support import python_env

# Sets the caller's log level through libavutil itself, makes the call, and prints the level
# the library is at afterwards.
CHILD = r"""
import ctypes, ctypes.util, sys
import tarnvel_rs

avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
avutil.av_log_set_level(int(sys.argv[1]))
call = sys.argv[2]
try:
    eval(call)
except (RuntimeError, TypeError) as error:
    print(type(error).__name__, error)
print("level", avutil.av_log_get_level())
"""

AV_LOG_DEBUG = 48
AV_LOG_WARNING = 24


@pytest.mark.parametrize(
    "call, outcome",
    [
        ("tarnvel_rs.detect_frames({clip!r})", None),
        ("tarnvel_rs.detect_pass({damaged!r}, True)", None),
        ("tarnvel_rs.detect_frames({clip!r}, hwdec='cuda')", "RuntimeError unsupported operation"),
        ("tarnvel_rs.detect_frames({clip!r}, hwdec='nonsense')", "RuntimeError configuration"),
        ("tarnvel_rs.detect_frames({clip!r}, native_res=1)", "TypeError"),
    ],
    ids=["success", "damaged input", "unavailable device", "unknown device", "bad argument"],
)
@pytest.mark.parametrize("level", [AV_LOG_DEBUG, AV_LOG_WARNING])
def test_the_library_log_is_quiet_during_a_call_and_restored_after(
    module_dir, cut_clip, damaged_clip, call, outcome, level
):
    code = call.format(clip=str(cut_clip), damaged=str(damaged_clip))
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(level), code],
        capture_output=True, text=True, env=python_env(module_dir), timeout=120,
    )
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    lines = child.stdout.splitlines()
    assert lines[-1] == f"level {level}"
    if outcome is None:
        assert len(lines) == 1, lines
    else:
        assert lines[0].startswith(outcome), lines
