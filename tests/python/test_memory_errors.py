"""A failed allocation while a call builds its result raises MemoryError with a text that says
what could not be allocated, never an empty one; the interpreter's own allocations are made to
fail one at a time through CPython's test hooks."""

import subprocess
import sys

import pytest

from module_support import python_env

# For each allocation k of a call, makes exactly that one fail, and collects the MemoryError
# texts the call raises (with the first k that gave each). Ends once the calls have succeeded
# a good many times in a row: k is then past the call's last allocation.
CHILD = r"""
import sys
import _testcapi
import tarnvel_rs

def sweep(function, path):
    expected = function(path)
    texts = {}
    successes = 0
    for start in range(2000):
        result = text = None
        _testcapi.set_nomemory(start, start + 1)
        try:
            result = function(path)
        except MemoryError as error:
            text = str(error)
        finally:
            _testcapi.remove_mem_hooks()
        if text is None:
            assert result == expected, (start, result)
            successes += 1
            if successes == 50:
                return texts
        else:
            successes = 0
            texts.setdefault(text, start)
    raise AssertionError("the calls never stopped failing")

for name in ("detect_frames", "detect_pass"):
    for text in sweep(getattr(tarnvel_rs, name), sys.argv[1]):
        print(name, repr(text))
"""


def failure_sweep(code, module_dir, cut_clip):
    """The lines a child running `code` prints, each allocation of its calls made to fail in
    turn; skips where this interpreter cannot make allocations fail."""
    try:
        import _testcapi
    except ImportError:
        pytest.skip("this interpreter has no _testcapi module to make allocations fail")
    if not hasattr(_testcapi, "set_nomemory"):
        pytest.skip("this interpreter's _testcapi cannot make allocations fail")
    child = subprocess.run(
        [sys.executable, "-c", code, str(cut_clip)],
        capture_output=True, text=True, env=python_env(module_dir), timeout=300,
    )
    assert child.returncode == 0, child.stderr
    return set(child.stdout.splitlines())


def test_memory_errors_say_what_could_not_be_allocated(module_dir, cut_clip):
    seen = failure_sweep(CHILD, module_dir, cut_clip)
    assert "detect_frames ''" not in seen and "detect_pass ''" not in seen, seen
    assert "detect_frames 'not enough memory for the list of 3 cut frames'" in seen, seen
    pass_text = "not enough memory for the pass text of 75 frames (239 bytes)"
    assert f"detect_pass {pass_text!r}" in seen, seen
    assert "detect_frames 'not enough memory for the arguments of detect_frames()'" in seen, seen


# The package's sweep: its own Python code allocates too, and a failure there raises the
# interpreter's bare MemoryError, so only the type is required of every failure; the native
# part's failures still say what could not be allocated. Any other exception fails the child.
PACKAGE_CHILD = r"""
import sys
import _testcapi
import tarnvel

path = sys.argv[1]
def outcome(detection):
    return detection.cut_frames, detection.decisions, detection.cut_times, detection.frame_rate

expected = outcome(tarnvel.detect(path))
texts = set()
successes = 0
for start in range(4000):
    result = None
    _testcapi.set_nomemory(start, start + 1)
    try:
        result = outcome(tarnvel.detect(path))
    except MemoryError as error:
        failed = str(error)
    finally:
        _testcapi.remove_mem_hooks()
    if result is None:
        successes = 0
        texts.add(failed)
        continue
    assert result == expected, start
    successes += 1
    if successes == 50:
        break
else:
    raise AssertionError("the calls never stopped failing")
for text in sorted(texts):
    print(repr(text))
"""


def test_package_allocation_failures_raise_memory_error(module_dir, cut_clip):
    seen = failure_sweep(PACKAGE_CHILD, module_dir, cut_clip)
    assert "'not enough memory for the values of a detection of 75 frames'" in seen, seen
