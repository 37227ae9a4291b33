#!/usr/bin/env python3
"""Checks that Ctrl+C stops the Windows tool as it stops the Linux one:
    scripts/check_windows_stop.py LINUX_TOOL WINDOWS_TOOL_EXE DLL_DIR [--wine-prefix DIR]

Each tool waits on a tcp listener no one connects to, with its output going to a file, until it
gets SIGINT. Wine hands that to the Windows program as the console's Ctrl+C event, which the
tool's console control handler takes: it must end with status 130, print nothing, and leave no
output and no temporary file behind, as the Linux tool does. A Windows program without such a
handler ends with status 0 under Wine, so the status tells the handler's work from Wine's.

Each tool is also stopped while it is still starting, at moments through its first second (under
Wine the start alone takes a good part of it): the handler must be in before the program does
anything that takes time, or the Ctrl+C ends it with status 0 and no output, as if it had
succeeded.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare_windows_tool  # noqa: E402
import run_wine_tests  # noqa: E402

# How long a tool may take to start listening, and then to stop once asked.
START_TIMEOUT = 60
STOP_TIMEOUT = 15
# When the Ctrl+C comes during the start, in seconds after the program was started. The first
# tenth of a second or so is Wine's own (mapping the program and its DLLs), before any code of
# the program can run, and is left out.
START_STOP_DELAYS = (0.3, 0.5, 0.7, 0.9)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    """Whether something is bound to the port, found without connecting (which would hand the
    listener the connection it waits for)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def start_listening_tool(command, env, directory: Path):
    port = free_tcp_port()
    process = subprocess.Popen([*command, "-o", "cuts.txt", f"tcp://127.0.0.1:{port}?listen=1"],
                               cwd=directory, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return process, port


def stop_while_listening(command, env, directory: Path):
    """Why the run did not stop as it should; empty when it did."""
    process, port = start_listening_tool(command, env, directory)
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while not listening(port):
            if process.poll() is not None or time.monotonic() > deadline:
                out, err = process.communicate()
                return f"never listened (status {process.returncode}, stderr {err!r})"
            time.sleep(0.05)
        return stopped_by_sigint(process, directory)
    finally:
        process.kill()
        process.wait()


def stop_while_starting(command, env, directory: Path, delay):
    """Why the run stopped `delay` seconds after its start did not stop as it should."""
    process, _ = start_listening_tool(command, env, directory)
    try:
        time.sleep(delay)
        return stopped_by_sigint(process, directory)
    finally:
        process.kill()
        process.wait()


def stopped_by_sigint(process, directory: Path):
    try:
        # `wine` becomes the Windows program, so the signal reaches it.
        process.send_signal(signal.SIGINT)
        started = time.monotonic()
        out, err = process.communicate(timeout=STOP_TIMEOUT)
        took = time.monotonic() - started
    except subprocess.TimeoutExpired:
        return f"still running {STOP_TIMEOUT} s after SIGINT"
    problems = []
    if process.returncode != 130:
        problems.append(f"status {process.returncode}, not 130")
    if out or err:
        problems.append(f"printed stdout {out!r}, stderr {err!r}")
    left = sorted(path.name for path in directory.iterdir())
    if left:
        problems.append(f"left {left}")
    return "; ".join(problems) + f" (stopped {took:.1f} s after SIGINT)" if problems else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("linux_tool", type=Path)
    parser.add_argument("windows_tool", type=Path, help="tarnvel.exe")
    parser.add_argument("dll_dir", type=Path, help="directory of FFmpeg's DLLs")
    parser.add_argument("--wine-prefix", type=Path,
                        help="the Wine prefix to use (default: a new one, removed afterwards)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tarnvel-stop-") as temporary:
        work = Path(temporary)
        exe = compare_windows_tool.install_windows_tool(args.windows_tool.resolve(),
                                                        args.dll_dir.resolve(), work / "bin")
        prefix = (args.wine_prefix or work / "wine-prefix").resolve()
        windows_env = compare_windows_tool.windows_environment(prefix, work)
        run_wine_tests.start_prefix(windows_env)
        sides = (("linux", [str(args.linux_tool.resolve())], dict(os.environ)),
                 ("windows", ["wine", str(exe)], windows_env))
        failed = False
        try:
            for side, command, env in sides:
                directory = work / side
                directory.mkdir()
                problem = stop_while_listening(command, env, directory)
                print(f"check_windows_stop: {side}: " + (problem or "stopped by SIGINT as it "
                      "should (status 130, nothing printed or left behind)"))
                failed |= bool(problem)
                for delay in START_STOP_DELAYS:
                    directory = work / f"{side}-{delay}"
                    directory.mkdir()
                    problem = stop_while_starting(command, env, directory, delay)
                    print(f"check_windows_stop: {side}: SIGINT {delay} s after the start: " +
                          (problem or "stopped as it should"))
                    failed |= bool(problem)
        finally:
            subprocess.run(["wineserver", "--kill"], env=windows_env, capture_output=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
