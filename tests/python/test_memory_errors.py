"""A failed allocation while a call builds its result raises MemoryError with a text that says
what could not be allocated, never an empty one; the interpreter's own allocations are made to
fail one at a time through CPython's test hooks."""

import ctypes
import subprocess
import sys
import threading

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


class _LoadedObject(ctypes.Structure):
    """glibc's struct dl_phdr_info, up to the thread's copy of the object's thread-local data."""
    _fields_ = [("addr", ctypes.c_void_p), ("name", ctypes.c_char_p), ("phdr", ctypes.c_void_p),
                ("phnum", ctypes.c_uint16), ("adds", ctypes.c_ulonglong),
                ("subs", ctypes.c_ulonglong), ("tls_modid", ctypes.c_size_t),
                ("tls_data", ctypes.c_void_p)]


_VISIT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_LoadedObject), ctypes.c_size_t,
                          ctypes.c_void_p)


def _cxx_runtime_state_made():
    """Whether the calling thread has its copy of the C++ runtime's thread-local data."""
    made = []

    def visit(info, _size, _data):
        if info.contents.name and b"libstdc++" in info.contents.name:
            made.append(info.contents.tls_data is not None)
        return 0

    ctypes.CDLL(None).dl_iterate_phdr(_VISIT(visit), None)
    return made


# glibc makes a thread's copy of the C++ runtime's thread-local data (its exception state) on
# first use, when the runtime was loaded after start-up, and ends the process when memory for
# it is short: the first throw for a failed allocation would then end the process instead of
# raising MemoryError. So a call makes its thread's copy before anything can throw.
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="glibc's loader")
def test_a_call_makes_its_threads_exception_state_first():
    import tarnvel_rs

    seen = []

    def run():
        seen.append(_cxx_runtime_state_made())
        with pytest.raises(RuntimeError):
            tarnvel_rs.detect_frames("/nonexistent/clip.mp4")  # no throw of its own
        seen.append(_cxx_runtime_state_made())

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    before, after = seen
    if before != [False]:
        pytest.skip(f"the C++ runtime's thread-local data is made at thread start here: {before}")
    assert after == [True]
