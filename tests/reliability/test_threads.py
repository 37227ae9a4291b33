"""Calls from several Python threads at once: they run one after another (each holds the
interpreter lock for its whole duration) and every one gives the result a lone call gives."""

import threading
import time

THREADS = 8
CALLS_PER_THREAD = 4


def outcome(tarnvel, job):
    function, path, native_res = job
    try:
        return getattr(tarnvel, function)(str(path), native_res)
    except RuntimeError as error:
        return str(error)


def test_concurrent_calls_give_the_results_of_lone_calls(tarnvel, media):
    jobs = [
        ("detect_frames", media["good"], False),
        ("detect_pass", media["good"], True),
        ("detect_frames", media["native"], True),  # the worker pool at work
        ("detect_pass", media["ts"], False),
        ("detect_frames", media["random"], False),  # an error among the results
    ]
    expected = {job: outcome(tarnvel, job) for job in jobs}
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


def test_no_python_code_runs_during_a_call(tarnvel, media):
    # A ticker thread notes the time as often as it gets to run. While a call holds the
    # interpreter lock it cannot run at all, so its longest pause spans the whole call.
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0005)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.05)
        before = time.monotonic()
        tarnvel.detect_frames(str(media["native"]), native_res=True)
        duration = time.monotonic() - before
        time.sleep(0.05)
    finally:
        stop.set()
        thread.join()
    longest_pause = max(b - a for a, b in zip(ticks, ticks[1:]))
    assert longest_pause >= duration * 0.9, (longest_pause, duration)
