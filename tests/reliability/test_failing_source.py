"""A source that keeps failing reads ends the run with an error after a bounded number of
retries, instead of spinning, hanging or returning what was read so far as a result."""

import subprocess
import sys

import pytest

from reliability_support import CHILD_TIMEOUT, ffmpeg, run_python

# Serves the first half of a file to one client, then resets the connection, so that every
# further read of the client fails. It runs in a process of its own, so that its timing does not
# depend on the interpreter whose call it feeds.
SERVER = r"""
import socket, struct, sys, time
data = open(sys.argv[1], "rb").read()
reset = sys.argv[2] == "reset"
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(60)
print(server.getsockname()[1], flush=True)
client, _ = server.accept()
client.sendall(data[: len(data) // 2])
time.sleep(0.3)
if reset:
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
client.close()
"""


def serve_half(path, mode, tmp_path):
    script = tmp_path / "serve_half.py"
    script.write_text(SERVER)
    server = subprocess.Popen(
        [sys.executable, str(script), str(path), mode], stdout=subprocess.PIPE, text=True
    )
    port = int(server.stdout.readline())
    return server, f"tcp://127.0.0.1:{port}"


@pytest.mark.parametrize("function", ["detect_frames", "detect_pass"])
def test_connection_reset_mid_stream_ends_with_a_read_error(media, tmp_path, function):
    server, url = serve_half(media["ts"], "reset", tmp_path)
    try:
        # In a child interpreter, so that a retry loop without a bound fails the test by its
        # timeout instead of hanging the whole run.
        child = run_python(
            f"""
            import tarnvel_rs
            try:
                tarnvel_rs.{function}({url!r})
            except RuntimeError as error:
                print(error)
            """
        )
    finally:
        server.wait(timeout=CHILD_TIMEOUT)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "decode error: failed to read video packets from input\n"


def test_connection_closed_mid_stream_is_an_end_of_input(tarnvel, media, tmp_path):
    # An orderly close is the end of the stream: the frames that arrived are the whole input.
    server, url = serve_half(media["ts"], "close", tmp_path)
    try:
        text = tarnvel.detect_pass(url)
    finally:
        server.wait(timeout=CHILD_TIMEOUT)
    frames = text.count("\n") - 3
    full = tarnvel.detect_pass(str(media["ts"])).count("\n") - 3
    assert 0 < frames < full


PIPED = """
import tarnvel_rs
try:
    print(tarnvel_rs.detect_frames("pipe:"))
except RuntimeError as error:
    print(error)
"""


def test_mp4_through_a_pipe(tarnvel, media, tmp_path):
    # With its index in front, an MP4 plays from a pipe as from the file.
    with open(media["good"], "rb") as stdin:
        child = subprocess.run([sys.executable, "-c", PIPED], stdin=stdin, capture_output=True,
                               text=True, timeout=CHILD_TIMEOUT)
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"{tarnvel.detect_frames(str(media['good']))}\n"

    # With its index at the end, the samples lie behind the reader once the index is found and
    # a pipe cannot go back to them: every read fails the same way, and the run ends at once
    # with a read error (and nothing on standard error) instead of retrying a thousand times.
    # (Large enough that the samples no longer sit in the reader's buffer.)
    index_last = tmp_path / "index_last.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
           "-preset", "ultrafast", "-qp", "10", str(index_last))
    assert index_last.stat().st_size > 200_000
    with open(index_last, "rb") as stdin:
        child = subprocess.run([sys.executable, "-c", PIPED], stdin=stdin, capture_output=True,
                               text=True, timeout=CHILD_TIMEOUT)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "decode error: failed to read video packets from input\n"
    assert child.stderr == ""
