"""Calls and other Python threads. A call lets go of the interpreter lock while it works, so other
threads, and log callbacks that take the lock on the media library's own threads, go on meanwhile;
calls from several threads run at the same time and give the results of lone calls.

The scenarios that hung before run in an interpreter of their own, with a timeout: a regression
fails them instead of hanging the suite."""

import ctypes
import ctypes.util
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from reliability_support import CHILD_TIMEOUT, REPO_ROOT

THREADS = 8
CALLS_PER_THREAD = 4

# The interpreter of the system's own packages, where PyAV is installed (python3-av).
SYSTEM_PYTHON = "/usr/bin/python3"


def outcome(tarnvel, job):
    function, path, native_res = job
    try:
        return getattr(tarnvel, function)(str(path), native_res)
    except RuntimeError as error:
        return str(error)


def media_log_level():
    avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
    return avutil.av_log_get_level()


def test_concurrent_calls_give_the_results_of_lone_calls(tarnvel, media):
    jobs = [
        ("detect_frames", media["good"], False),
        ("detect_pass", media["good"], True),
        ("detect_frames", media["native"], True),  # the worker pool at work
        ("detect_pass", media["ts"], False),
        ("detect_frames", media["random"], False),  # an error among the results
    ]
    expected = {job: outcome(tarnvel, job) for job in jobs}
    level = media_log_level()
    start = threading.Barrier(THREADS)
    seen = []

    def caller(index):
        start.wait()
        for k in range(CALLS_PER_THREAD):
            job = jobs[(index + k) % len(jobs)]
            seen.append((job, outcome(tarnvel, job)))

    threads = [threading.Thread(target=caller, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
        assert not thread.is_alive(), "a detection call did not return"
    assert len(seen) == THREADS * CALLS_PER_THREAD
    for job, got in seen:
        assert got == expected[job], job
    # The first call running quiets the media log and the last one puts back the level it found:
    # a call that restored the level it found itself would leave the quiet level behind.
    assert media_log_level() == level


def test_other_python_threads_run_during_a_call(tarnvel, media):
    # Thousands of frames: the call lasts far longer than the interpreter's switch interval.
    source = "concat:" + "|".join([str(media["ts"])] * 400)
    expected = tarnvel.detect_frames(source)
    calling = threading.Event()
    returned = threading.Event()
    result = {}

    def caller():
        calling.set()
        result["cuts"] = tarnvel.detect_frames(source)
        returned.set()

    thread = threading.Thread(target=caller)
    thread.start()
    calling.wait()
    # A call that kept the lock would let this loop start only once it had returned.
    turns = 0
    while not returned.is_set():
        turns += 1
        time.sleep(0.001)
    thread.join()
    assert result["cuts"] == expected
    assert turns >= 20, turns


@pytest.fixture(scope="module")
def logging_clips(media, tmp_path_factory):
    """H.264 clips whose decoding logs on the decoder's frame threads: a clean one (the threads
    log as they start) and one with coded pictures overwritten (they log every damaged one)."""
    data = bytearray(media["good"].read_bytes())
    mdat = data.index(b"mdat")
    for at in range(mdat + (len(data) - mdat) // 3, len(data) - 64, 997):
        data[at : at + 4] = b"\xa5" * 4
    damaged = tmp_path_factory.mktemp("logging") / "damaged.mp4"
    damaged.write_bytes(bytes(data))
    return {"clean": media["good"], "damaged": damaged}


# Child scenarios: set a library's log callback up, then print both functions' results. The
# ctypes callback counts the messages it gets from threads other than the caller's: FFmpeg calls
# a callback whatever the level, so these arrive although a call keeps the level quiet.
PYAV_CALLBACK = """
import av, av.logging
av.logging.set_level(av.logging.VERBOSE)
def report():
    pass
"""

CTYPES_CALLBACK = """
import ctypes, ctypes.util, threading
import tarnvel_rs
# The libavutil the module loaded, which need not be the system's (a build against another
# FFmpeg); another copy's callback would never be called.
loaded = [line.split()[-1] for line in open("/proc/self/maps") if "/libavutil.so" in line]
avutil = ctypes.CDLL(loaded[0] if loaded else ctypes.util.find_library("avutil"))
caller = threading.get_ident()
from_other_threads = []
@ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)
def log(context, level, form, arguments):
    if threading.get_ident() != caller:
        from_other_threads.append(level)
avutil.av_log_set_callback(log)
def report():
    print("messages from other threads", len(from_other_threads) > 0)
"""

CALLS = """
import sys
import tarnvel_rs
for path in sys.argv[1:]:
    for function in (tarnvel_rs.detect_frames, tarnvel_rs.detect_pass):
        for native_res in (False, True):
            try:
                print(repr(function(path, native_res)))
            except RuntimeError as error:
                print(repr(str(error)))
report()
"""


def run_child(interpreter, code, args=(), timeout=CHILD_TIMEOUT):
    # In the repository's folder, so that no test folder shadows a module (e.g. an `av` folder).
    return subprocess.run(
        [interpreter, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True, text=True, timeout=timeout, cwd=REPO_ROOT, env=dict(os.environ),
    )


def system_python_has_pyav():
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return False
    return run_child(SYSTEM_PYTHON, "import av.logging").returncode == 0


@pytest.mark.parametrize("library", ["PyAV", "ctypes"])
def test_a_log_callback_that_takes_the_interpreter_lock_does_not_block_a_call(
    tarnvel, logging_clips, library
):
    if library == "PyAV":
        if not system_python_has_pyav():
            pytest.skip(f"PyAV is not installed for {SYSTEM_PYTHON} (Debian's python3-av)")
        interpreter, set_up = SYSTEM_PYTHON, PYAV_CALLBACK
    else:
        interpreter, set_up = sys.executable, CTYPES_CALLBACK
    clips = [logging_clips["clean"], logging_clips["damaged"]]
    try:
        child = run_child(interpreter, set_up + CALLS, clips)
    except subprocess.TimeoutExpired:
        pytest.fail(f"a call with {library}'s log callback installed did not return")
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    calls = [(function, native_res) for function in ("detect_frames", "detect_pass")
             for native_res in (False, True)]
    assert len(lines) == 2 * len(calls) + (library == "ctypes")
    # The clean clip's results are those of a call without the callback. Frame threads decode
    # the damaged one differently from run to run (which pictures they conceal from), so of its
    # calls only their return counts.
    assert lines[: len(calls)] == [
        repr(outcome(tarnvel, (function, clips[0], native_res))) for function, native_res in calls
    ]
    if library == "ctypes":
        assert lines[-1] == "messages from other threads True"


# A daemon thread's call waits on a FIFO and gets its input only while the interpreter shuts
# down: a cyclic object's __del__, run by the collection during shut-down (the collector is off
# until then), writes the clip. The call then ends and takes the lock back from an interpreter
# that is going away, which ends the thread there (by unwinding its stack, before 3.14).
DAEMON_AT_EXIT = """
import gc, os, sys, threading, time
import tarnvel_rs

fifo, clip = sys.argv[1], sys.argv[2]

def call():
    print("call returned", tarnvel_rs.detect_frames(fifo), flush=True)

class FeedAtExit:
    def __del__(self, open=open, write=os.write, sleep=time.sleep):
        with open(fifo, "wb") as writer, open(clip, "rb") as reader:
            writer.write(reader.read())
        sleep(0.5)  # the call ends meanwhile
        write(1, b"fed\\n")

threading.Thread(target=call, daemon=True).start()
time.sleep(0.2)  # the call waits for input by now
gc.disable()
feeder = FeedAtExit()
feeder.cycle = feeder
del feeder
print("exiting", flush=True)
"""


def test_a_daemon_thread_mid_call_at_exit_ends_cleanly(media, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    try:
        child = run_child(sys.executable, DAEMON_AT_EXIT, [fifo, media["good"]])
    except subprocess.TimeoutExpired:
        pytest.fail("the interpreter did not exit while a daemon thread was in a call")
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    assert child.stdout.splitlines() == ["exiting", "fed"]


# The main thread calls while another thread's call is stalled on a server that never answers:
# the main thread's call does not wait for the other one.
STALLED_BESIDE = """
import sys, threading, time
import tarnvel_rs

stalled, clip = sys.argv[1], sys.argv[2]
threading.Thread(target=tarnvel_rs.detect_frames, args=(stalled,), daemon=True).start()
time.sleep(0.3)  # that call is stalled by now
print("ready", flush=True)
print("finished", tarnvel_rs.detect_frames(clip) == tarnvel_rs.detect_frames(clip), flush=True)
"""


def test_a_call_stalled_in_another_thread_holds_up_no_call_of_the_main_thread(media, tmp_path):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    script = tmp_path / "stalled_beside.py"
    script.write_text(STALLED_BESIDE)
    stalled = f"tcp://127.0.0.1:{server.getsockname()[1]}"
    child = subprocess.Popen(
        [sys.executable, str(script), stalled, str(media["good"])],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        # A stalled call that kept the interpreter lock, or a turn that the main thread's call
        # waited for, would keep the child from these lines.
        out, err = child.communicate(timeout=CHILD_TIMEOUT / 4)
    except subprocess.TimeoutExpired:
        pytest.fail("a call stalled in another thread held up the main thread's call")
    finally:
        child.kill()
        child.wait()
        server.close()
    assert out.splitlines() == ["ready", "finished True"], err
