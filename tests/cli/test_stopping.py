"""How a run ends before its input does: a terminating signal stops the runs through their
interruption hook (or, where a system call cannot be interrupted, after a short grace period),
and --timeout fails an input that stops sending."""

from __future__ import annotations

import os
import shutil
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from conftest import ok, run
from media_support import ffmpeg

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
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.1)
    accepted = []
    stop = threading.Event()

    def accept():
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except (TimeoutError, socket.timeout):
                continue
            except OSError:
                return

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield f"tcp://127.0.0.1:{listener.getsockname()[1]}"
    stop.set()
    thread.join(timeout=5)
    for connection in accepted:
        connection.close()
    listener.close()


def stop_with(process, signal_number, after=0.5):
    """Sends the signal once the tool has run for `after` seconds; returns the seconds from
    the signal to the tool's end, its standard output and standard error. A tool that does not
    end fails the test; the spawn fixture then kills it."""
    time.sleep(after)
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

    def test_while_waiting_for_network_data(self, tool, spawn, stalled_server, signal_number,
                                            status):
        # FFmpeg waits for the data in short polls, asking the hook each time.
        process = spawn(tool, stalled_server)
        took, out, err = stop_with(process, signal_number)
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
    """Opening a FIFO that has no writer blocks in the kernel, where no hook is asked."""

    def test_ends_after_the_grace_period(self, tool, spawn, tmp_path):
        fifo = tmp_path / "input.ts"
        os.mkfifo(fifo)
        process = spawn(tool, "-o", tmp_path / "cuts.txt", fifo)
        took, out, err = stop_with(process, signal.SIGINT)
        assert process.returncode == 130, err
        assert 1.0 < took < 15
        assert (out, err) == (b"", b"")
        assert names(tmp_path) == ["input.ts"]

    def test_a_second_signal_ends_it_at_once(self, tool, spawn, tmp_path):
        fifo = tmp_path / "input.ts"
        os.mkfifo(fifo)
        process = spawn(tool, fifo)
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        took, out, err = stop_with(process, signal.SIGTERM, after=0)
        # The status is the first signal's.
        assert process.returncode == 143, err
        assert took < PROMPT
        assert (out, err) == (b"", b"")


class TestTimeout:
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
