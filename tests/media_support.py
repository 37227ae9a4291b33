"""Helpers shared by every Python suite: test media made with the ffmpeg command from the recipes
of clip_recipes.py, and environments for programs that are not ours or for child interpreters."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from clip_recipes import QUIET_FFMPEG, two_scenes  # noqa: F401 (two_scenes: for the suites)

REPO_ROOT = Path(__file__).resolve().parents[1]

# How long making one clip may take before it counts as hung.
FFMPEG_TIMEOUT = 120


def under_sanitizer():
    return "asan" in os.environ.get("LD_PRELOAD", "")


def foreign_tool_env():
    """The environment for tools that are not built with the sanitizers (the sanitizer stage
    preloads their runtimes into the interpreter, and children would inherit them)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def python_env(*extra_paths):
    """An environment for a child interpreter that sees only the given module paths."""
    env = dict(os.environ)
    env.pop("PYTHONHOME", None)
    env["PYTHONPATH"] = os.pathsep.join(str(p) for p in extra_paths)
    env["PYTHONNOUSERSITE"] = "1"
    return env


# The signals whose default effect (ending the process) the tests send to their children.
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def default_signal_dispositions():
    """A preexec_fn that gives a child the signal set-up of a program started from a terminal.

    A suite started as a background job (`cmd &` in a script, nohup) inherits SIGINT and SIGQUIT
    (or SIGHUP) ignored, and every child inherits that in turn; a program rightly keeps an
    ignored signal ignored, so a test that sends one would see it do nothing. Only the child is
    changed: the suite itself keeps what its caller asked for."""
    for signal_number in STOPPING_SIGNALS:
        signal.signal(signal_number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, set())


# Where the system's own shared libraries are, which every user can read.
SYSTEM_LIBRARY_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/")


def copy_private_libraries(binary, directory):
    """Copies the shared libraries `binary` loads from outside the system's directories (an
    FFmpeg built into a cache under the home directory, say) into `directory`, readable by
    all. An unprivileged user runs a copy of the binary with LD_LIBRARY_PATH=`directory`, which
    goes before the run path baked into it that the user may not be able to follow."""
    listing = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, check=True)
    for line in listing.stdout.splitlines():
        _, arrow, rest = line.partition("=> ")
        library = rest.split(" (")[0].strip() if arrow else ""
        if library.startswith("/") and not library.startswith(SYSTEM_LIBRARY_DIRS):
            copy = Path(directory) / Path(library).name
            shutil.copy(library, copy)
            copy.chmod(0o644)


def ffmpeg(*args):
    """Runs the ffmpeg command quietly; a failure fails the test."""
    tool = shutil.which("ffmpeg")
    if tool is None:
        pytest.fail("the ffmpeg command-line tool is needed to make test media")
    subprocess.run(
        [tool, *QUIET_FFMPEG[1:], *args],
        check=True,
        env=foreign_tool_env(),
        timeout=FFMPEG_TIMEOUT,
    )


@contextlib.contextmanager
def stalled_server(answer=None):
    """A TCP server on 127.0.0.1 that accepts every connection and then stalls: with `answer`,
    it reads the request and sends `answer` once before going silent; without, it never sends a
    byte. Yields its port; every connection is closed when the block ends."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.1)
    accepted = []
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            try:
                connection = listener.accept()[0]
            except (TimeoutError, socket.timeout):
                continue
            except OSError:
                return
            accepted.append(connection)
            if answer is None:
                continue
            connection.settimeout(5)
            try:
                connection.recv(65536)
                connection.sendall(answer)
            except OSError:
                pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield listener.getsockname()[1]
    finally:
        stop.set()
        thread.join(timeout=5)
        for connection in accepted:
            connection.close()
        listener.close()


def wait_until_opening_a_fifo(process, timeout=60):
    """Waits until a thread of the started tool waits in the opening of a FIFO for its other
    end. Returns early when the tool has ended, and at the deadline where the system does not
    tell what its threads wait in."""
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        for wait in Path(f"/proc/{process.pid}/task").glob("*/wchan"):
            try:
                if wait.read_text() == "wait_for_partner":
                    return
            except OSError:
                pass
        time.sleep(0.005)
