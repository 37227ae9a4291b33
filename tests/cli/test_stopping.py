"""How a run ends before its input does: a terminating signal stops the runs through their
interruption hook (or, where a system call cannot be interrupted, after a short grace period),
and --timeout fails an input that stops sending."""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import ok, run, wait_until_it_takes, wait_until_opening_a_fifo
from media_support import ffmpeg, stalled_server as media_stalled_server

# The tool's grace period after a signal is 1.5 s: a run that ends well before it was stopped by
# its interruption hook, not by the fallback.
PROMPT = 1.0


@pytest.fixture(scope="module")
def long_input(clips) -> tuple[Path, str]:
    """A directory and, relative to it, an input of a few hundred thousand frames: one small
    MPEG-TS clip read again and again through concat:, so the run lasts long. Its last part
    has a directory, so that --output-dir names its file after that part."""
    directory = clips / "long"
    directory.mkdir()
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=10", "-c:v", "mpeg2video",
           directory / "c.ts")
    return directory, "concat:" + "|".join(["c.ts"] * 499 + ["./c.ts"])


@pytest.fixture
def stalled_server():
    """A TCP server on 127.0.0.1 that accepts connections and never sends a byte."""
    with media_stalled_server() as port:
        yield f"tcp://127.0.0.1:{port}"


@pytest.fixture
def stalled_http_server(long_input):
    """An HTTP server on 127.0.0.1 that answers every request with its headers and the start of
    a transport stream, then sends nothing more while keeping the connection open."""
    directory, _ = long_input
    start_of_stream = (directory / "c.ts").read_bytes()[:64 * 188]
    with media_stalled_server(b"HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n"
                              b"Content-Length: 100000000\r\n\r\n" + start_of_stream) as port:
        yield f"http://127.0.0.1:{port}/live.ts"


def stop_with(process, signal_number, after=0.5):
    """Sends the signal once the tool has run for `after` seconds and taken its signals over;
    returns the seconds from the signal to the tool's end, its standard output and standard
    error. A tool that does not end fails the test; the spawn fixture then kills it."""
    time.sleep(after)
    wait_until_it_takes(process, signal_number)
    assert process.poll() is None, process.communicate()
    signalled = time.monotonic()
    process.send_signal(signal_number)
    out, err = process.communicate(timeout=30)
    return time.monotonic() - signalled, out, err


def names(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize("signal_number, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
class TestSignalStopsTheRun:
    def test_while_decoding_nothing_is_written(self, tool, spawn, long_input, tmp_path,
                                               signal_number, status):
        directory, concat = long_input
        target = tmp_path / "cuts.json"
        for extra in (["-o", target], []):
            process = spawn(tool, "-f", "json", *extra, concat, cwd=directory)
            took, out, err = stop_with(process, signal_number)
            assert process.returncode == status, err
            assert took < PROMPT
            assert (out, err) == (b"", b"")
        assert names(tmp_path) == []
        assert names(directory) == ["c.ts"]

    @pytest.mark.parametrize("source",
                             ["tcp", "http", "async:http", "fifo", "silent fifo", "pipe"])
    def test_while_waiting_for_data(self, tool, spawn, stalled_server, stalled_http_server,
                                    tmp_path, source, signal_number, status):
        # The run's thread waits in a system call (a pipe or FIFO whose writer is silent, a FIFO
        # that has no writer yet, a socket poll), or on a thread of FFmpeg's own that reads
        # ahead (async:) and waits in its turn; either way no hook is asked until the wait ends.
        writer = None
        stdin = subprocess.DEVNULL
        if source == "tcp":
            name = stalled_server
        elif source.endswith("http"):
            name = source.replace("http", stalled_http_server)
        elif source.endswith("fifo"):
            name = tmp_path / "input.ts"
            os.mkfifo(name)
            if source == "silent fifo":
                # Opened for reading and writing, so that this open does not wait for a reader.
                writer = os.open(name, os.O_RDWR | os.O_NONBLOCK)
        else:
            name = "pipe:"
            stdin, writer = os.pipe()
        try:
            process = spawn(tool, name, stdin=stdin)
            took, out, err = stop_with(process, signal_number)
        finally:
            if writer is not None:
                os.close(writer)
            if stdin != subprocess.DEVNULL:
                os.close(stdin)
        assert process.returncode == status, err
        assert took < PROMPT
        assert (out, err) == (b"", b"")

    def test_no_input_is_started_after_it(self, tool, spawn, scene_clip, long_input, tmp_path,
                                          signal_number, status):
        directory, concat = long_input
        first = tmp_path / "first.mp4"
        last = tmp_path / "last.mp4"
        shutil.copy(scene_clip, first)
        shutil.copy(scene_clip, last)
        out = tmp_path / "out"
        process = spawn(tool, "-j", "1", "--output-dir", out, first, concat, last,
                        cwd=directory)
        # The first output is written when the long input starts.
        deadline = time.monotonic() + 60
        while (not (out / "first.mp4.cuts.txt").exists() and process.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        took, _, err = stop_with(process, signal_number, after=0.2)
        assert process.returncode == status, err
        assert took < PROMPT
        assert err == b""
        assert names(out) == ["first.mp4.cuts.txt"]
        assert (out / "first.mp4.cuts.txt").read_bytes() == ok(tool, scene_clip)

    def test_while_checking_many_inputs(self, tool, spawn, tmp_path, signal_number, status):
        # Tens of thousands of outputs are checked against as many inputs before the first run;
        # a signal then ends the tool through its clean-up like any other stop. A FIFO with no
        # writer comes last, so that the tool cannot finish before the signal.
        os.mkfifo(tmp_path / "silent.fifo")
        inputs = [f"absent{i:05d}.mkv" for i in range(50000)] + ["silent.fifo"]
        process = spawn(tool, "-q", "-j", "1", "--output-dir", "out", *inputs, cwd=tmp_path)
        _, out, err = stop_with(process, signal_number, after=0.3)
        assert process.returncode == status, err[-400:]
        assert out == b""
        # The signal may come before the output directory is made; nothing is left in it.
        assert not (tmp_path / "out").exists() or names(tmp_path / "out") == []


class TestUninterruptibleWait:
    """Opening an output FIFO that has no reader yet waits for one, retrying the open when a
    signal interrupts it: no hook is asked there."""

    def test_ends_after_the_grace_period(self, tool, spawn, scene_clip, tmp_path):
        fifo = tmp_path / "cuts.txt"
        os.mkfifo(fifo)
        process = spawn(tool, "-o", fifo, scene_clip)
        wait_until_opening_a_fifo(process)
        took, out, err = stop_with(process, signal.SIGINT, after=0)
        assert process.returncode == 130, err
        assert 1.0 < took < 15
        assert (out, err) == (b"", b"")
        assert names(tmp_path) == ["cuts.txt"]

    def test_a_second_signal_ends_it_at_once(self, tool, spawn, scene_clip, tmp_path):
        fifo = tmp_path / "cuts.txt"
        os.mkfifo(fifo)
        process = spawn(tool, "-o", fifo, scene_clip)
        wait_until_opening_a_fifo(process)
        process.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        took, out, err = stop_with(process, signal.SIGTERM, after=0)
        # The status is the first signal's.
        assert process.returncode == 143, err
        assert took < PROMPT
        assert (out, err) == (b"", b"")


def free_udp_port():
    """An even port on 127.0.0.1 that is free together with the next one (rtp takes both)."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1] & ~1
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as first, \
                    socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as second:
                first.bind(("127.0.0.1", port))
                second.bind(("127.0.0.1", port + 1))
        except OSError:
            continue
        return port
    pytest.fail("no free pair of UDP ports")


def send_then_fall_silent(port, stream, rtp, seconds=1.5):
    """Sends `stream` to 127.0.0.1:port as a live source does, 7 transport packets a datagram
    (with an RTP header of payload type 33, MPEG-TS, when `rtp`), for `seconds`; then the
    source keeps quiet."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.monotonic() + seconds
    sequence = 0
    offset = 0
    while time.monotonic() < end:
        payload = stream[offset:offset + 7 * 188]
        offset = (offset + 7 * 188) % len(stream)
        if rtp:
            payload = (bytes([0x80, 33]) + sequence.to_bytes(2, "big") +
                       (sequence * 3600).to_bytes(4, "big") + b"tarn" + payload)
            sequence = (sequence + 1) & 0xFFFF
        sender.sendto(payload, ("127.0.0.1", port))
        time.sleep(0.002)
    return sender


class TestTimeout:
    # Protocols with a timeout of their own, which the tool sets from --timeout besides the
    # rw_timeout of the others: an input with no sender fails to open, one that falls silent
    # after data fails while it is read.
    # A burst of a few packets leaves the input silent while it is still being probed, which
    # rtp's demuxer waited out forever.
    @pytest.mark.parametrize("protocol", ["udp", "rtp"])
    @pytest.mark.parametrize("sending", [0, 0.02, 1.5],
                             ids=["no sender", "silent while probed", "silent after data"])
    def test_bounds_a_datagram_source(self, tool, spawn, long_input, protocol, sending):
        directory, _ = long_input
        port = free_udp_port()
        url = f"{protocol}://127.0.0.1:{port}"
        started = time.monotonic()
        process = spawn(tool, "--timeout", "0.5", url)
        sender = None
        try:
            if sending:
                time.sleep(0.2)  # the tool is listening by now
                sender = send_then_fall_silent(port, (directory / "c.ts").read_bytes(),
                                               protocol == "rtp", sending)
            out, err = process.communicate(timeout=30)
        finally:
            process.kill()
            if sender is not None:
                sender.close()
        assert time.monotonic() - started < 10
        assert out == b""
        opening = f"input/output error: failed to open input: {url} (".encode()
        reading = b"decode error: failed to read video packets from input\n"
        if sending == 1.5:
            assert (process.returncode, err) == (12, reading)
        elif sending:
            # Whether the probe ends before the source falls silent depends on timing.
            assert (process.returncode == 11 and err.startswith(opening)) or (
                (process.returncode, err) == (12, reading)), (process.returncode, err)
        else:
            assert process.returncode == 11, err
            assert err.startswith(opening)

    def test_bounds_a_tcp_listener_that_no_one_connects_to(self, tool):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        url = f"tcp://127.0.0.1:{port}?listen=1"
        started = time.monotonic()
        result = run(tool, "--timeout", "0.5", url)
        assert time.monotonic() - started < 10  # waited forever before
        assert (result.returncode, result.stdout, result.stderr.decode()) == (
            11, b"", f"input/output error: failed to open input: {url} (Connection timed out)\n")

    def test_a_stalled_input_fails_like_any_input_that_cannot_be_read(self, tool,
                                                                      stalled_server):
        started = time.monotonic()
        result = run(tool, "--timeout", "0.5", stalled_server)
        assert time.monotonic() - started < 10
        assert result.returncode == 11
        assert result.stdout == b""
        assert result.stderr.decode() == (
            f"input/output error: failed to open input: {stalled_server} (Connection timed out)\n")

        listed = run(tool, "--timeout=0.5", "-f", "json", stalled_server)
        assert listed.returncode == 11
        assert listed.stdout.decode() == (
            f'{{"input":"{stalled_server}","error":"{result.stderr.decode().strip()}",'
            '"category":"input_output"}\n')

    def test_without_it_the_tool_keeps_waiting(self, tool, spawn, stalled_server):
        process = spawn(tool, stalled_server)
        _, out, err = stop_with(process, signal.SIGINT, after=2.0)
        assert process.returncode == 130, err
        assert out == b""

    def test_leaves_a_readable_input_alone(self, tool, scene_clip):
        for format in ("cuts", "pass"):
            assert ok(tool, "--timeout", "5", "-f", format, scene_clip) == ok(
                tool, "-f", format, scene_clip)
