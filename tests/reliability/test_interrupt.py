"""Ctrl-C during a call: the exception a signal handler raises ends the call promptly, mid-decode
and while the media library waits for input that never comes, and the module keeps working."""

import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from media_support import default_signal_dispositions, stalled_server as listening_server
from reliability_support import CHILD_TIMEOUT, run_python

# The child prints "ready" just before the call, then on the way out what ended the call and the
# monotonic time it ended at (one clock for every process on the machine).
CHILD = r"""
import signal, sys, time
import tarnvel_rs

class Stop(Exception):
    pass

def raise_stop(signum, frame):
    raise Stop()

signal.signal(signal.SIGUSR1, raise_stop)
source, native_res = sys.argv[1], sys.argv[2] == "native"
print("ready", flush=True)
try:
    tarnvel_rs.detect_frames(source, native_res)
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except Stop:
    outcome = "Stop"
ended = time.monotonic()
# The process can still detect after the interrupted call.
after = tarnvel_rs.detect_frames(sys.argv[3])
print(outcome, ended, after, flush=True)
"""


@pytest.fixture
def stalled_server():
    """A TCP server that accepts and then never sends a byte."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    yield f"tcp://127.0.0.1:{server.getsockname()[1]}"
    server.close()


@pytest.fixture
def stalled_stream(media):
    """An HTTP server on 127.0.0.1 that answers with its headers and the start of a transport
    stream, then sends nothing more; yields the URL read through async:, whose read-ahead
    thread then waits for the data while the calling thread waits for that thread."""
    start_of_stream = media["ts"].read_bytes()[:32 * 188]
    with listening_server(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" +
                        start_of_stream) as port:
        yield f"async:http://127.0.0.1:{port}/live.ts"


def long_concat(path, directory):
    # An MPEG-2 transport stream may be joined byte by byte: thousands of copies decode for far
    # longer than the test waits. A short relative name keeps the list within an argument's
    # length limit; the child runs in `directory`.
    (directory / "c.ts").symlink_to(path)
    return "concat:" + "|".join(["c.ts"] * 3000)


def interrupt_child(tmp_path, source, native_res, good, signum, wait=0.7):
    script = tmp_path / "interrupted_call.py"
    script.write_text(CHILD)
    child = subprocess.Popen(
        [sys.executable, str(script), source, "native" if native_res else "reduced", str(good)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=tmp_path,
        # A child started with SIGINT ignored (the suite run as a background job) would never
        # raise KeyboardInterrupt.
        preexec_fn=default_signal_dispositions,
    )
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(wait)  # well inside the call by now
        sent = time.monotonic()
        child.send_signal(signum)
        out, err = child.communicate(timeout=CHILD_TIMEOUT)
    finally:
        child.kill()
    assert child.returncode == 0, err
    outcome, ended, after = out.split(" ", 2)
    return outcome, float(ended) - sent, after.strip(), err


@pytest.mark.parametrize(
    "case",
    ["mid-decode", "mid-decode native", "stalled network", "stalled read-ahead",
     "fifo without writer", "own handler"],
)
def test_a_signal_ends_the_call_promptly(case, media, tmp_path, stalled_server, stalled_stream):
    signum = signal.SIGINT
    expected = "KeyboardInterrupt"
    native_res = False
    if case.startswith("mid-decode"):
        source = long_concat(media["ts"], tmp_path)
        native_res = case.endswith("native")
    elif case == "stalled network":
        source = stalled_server
    elif case == "stalled read-ahead":
        source = stalled_stream
    elif case == "fifo without writer":
        source = str(tmp_path / "fifo")
        os.mkfifo(source)
    else:
        source, signum, expected = long_concat(media["ts"], tmp_path), signal.SIGUSR1, "Stop"

    outcome, latency, after, err = interrupt_child(tmp_path, source, native_res, media["good"],
                                                   signum)
    assert outcome == expected
    # Prompt: the handler runs within a few tens of milliseconds (0.2 s is the aim; the bound
    # leaves room for a loaded machine), not at the end of a decode that would take far longer.
    assert latency < 2.0, latency
    assert after.startswith("[0"), after


def test_a_callers_wakeup_descriptor_keeps_its_signals(media, tmp_path):
    # A call watches for Ctrl-C through a wakeup descriptor of its own; the caller's (an event
    # loop's) comes back afterwards with the numbers of the signals caught meanwhile, and a
    # handler that does not raise stops nothing.
    source = "concat:" + "|".join([str(media["ts"])] * 200)
    child = run_python(
        f"""
        import signal, socket
        import tarnvel_rs

        source = {source!r}
        expected = tarnvel_rs.detect_frames(source)
        reader, writer = socket.socketpair()
        reader.setblocking(False)
        writer.setblocking(False)
        signal.set_wakeup_fd(writer.fileno())
        caught = []
        signal.signal(signal.SIGALRM, lambda number, frame: caught.append(number))
        signal.setitimer(signal.ITIMER_REAL, 0.05)  # inside the call
        assert tarnvel_rs.detect_frames(source) == expected
        assert caught == [signal.SIGALRM], caught
        assert signal.set_wakeup_fd(-1) == writer.fileno()
        assert reader.recv(64) == bytes([signal.SIGALRM])
        print("ok")
        """,
        script_dir=tmp_path,
    )
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr
