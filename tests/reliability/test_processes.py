"""Detections in child processes (fork after the parent used the worker pool, and spawn), and
processes that end at any point after a call: none may hang or lose its result."""

import pytest

from reliability_support import run_python

# Detects the clip at native resolution, which spreads the motion search over the worker pool,
# then does the same in a child started by the given method and compares.
CHILD_DETECTION = """
import multiprocessing
import sys

import tarnvel_rs


def child(clip, queue):
    queue.put(tarnvel_rs.detect_frames(clip, native_res=True))
    queue.put(tarnvel_rs.detect_pass(clip))


if __name__ == "__main__":
    clip, method = sys.argv[1], sys.argv[2]
    parent = [tarnvel_rs.detect_frames(clip, native_res=True), tarnvel_rs.detect_pass(clip)]
    context = multiprocessing.get_context(method)
    queue = context.Queue()
    process = context.Process(target=child, args=(clip, queue))
    process.start()
    got = [queue.get(timeout=100), queue.get(timeout=100)]
    process.join(timeout=100)
    assert process.exitcode == 0, process.exitcode
    assert got == parent, (got, parent)
    # The parent's pool still serves after the child has gone.
    assert tarnvel_rs.detect_frames(clip, native_res=True) == parent[0]
    print("same", parent[0])
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_detection_in_a_child_process(media, method):
    child = run_python(CHILD_DETECTION, args=(media["native"], method))
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("same [0")


# Each ends the process in its own way right after (or during) calls that used the pool.
ENDINGS = {
    "end of script": ("", 0),
    "sys.exit": ("sys.exit(7)", 7),
    "os._exit": ("os._exit(5)", 5),
    "uncaught exception": ("raise SystemError('boom')", 1),
    "daemon thread still calling": (
        "threading.Thread(target=lambda: [detect() for _ in range(1000)], daemon=True).start(); "
        "time.sleep(0.2)",
        0,
    ),
    "after a failed call": ("tarnvel_rs.detect_frames(clip + '.missing')", 1),
}


@pytest.mark.parametrize("ending", ENDINGS, ids=list(ENDINGS))
def test_process_exits_after_a_call(media, ending):
    statement, code = ENDINGS[ending]
    script = f"""
    import os, sys, threading, time
    import tarnvel_rs
    clip = sys.argv[1]
    def detect():
        return tarnvel_rs.detect_frames(clip, native_res=True)
    detect()
    {statement}
    """
    child = run_python(script, args=(media["native"],), timeout=60)
    assert child.returncode == code, child.stderr
