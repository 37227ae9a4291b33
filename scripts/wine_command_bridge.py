#!/usr/bin/env python3
"""Runs the shell commands that Windows builds of the C++ tests, under Wine, hand over
(tests/cpp/support/command_bridge.h): scripts/wine_command_bridge.py DIRECTORY

Each request DIRECTORY/<name>.command holds one command in POSIX shell syntax whose paths are
Windows paths (C:\\users\\...\\clip.mp4). They become the Linux paths Wine maps the drives to,
the command runs with /bin/sh, and the answer is <name>.output (its standard output) and then
<name>.status (its exit status), which the waiting test reads. Runs until killed; scripts/run_wine_tests.py runs it beside the tests."""

import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

WINDOWS_PATH = re.compile(r"\b([A-Za-z]):((?:\\[^\\'\"\s|;&<>]*)+)")


def drive_root(letter):
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    return os.path.realpath(os.path.join(prefix, "dosdevices", letter.lower() + ":"))


def to_linux(command):
    return WINDOWS_PATH.sub(
        lambda m: drive_root(m.group(1)).rstrip("/") + m.group(2).replace("\\", "/"), command)


def answer(request):
    base = str(request)[: -len(".command")]
    command = to_linux(request.read_text())
    request.unlink()
    result = subprocess.run(["/bin/sh", "-c", command], stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    Path(base + ".output").write_bytes(result.stdout)
    Path(base + ".status.part").write_text(str(result.returncode))
    os.replace(base + ".status.part", base + ".status")


def serve(directory):
    directory = Path(directory)
    taken = set()
    while True:
        for request in directory.glob("*.command"):
            if request.name not in taken:
                taken.add(request.name)
                threading.Thread(target=answer, args=(request,), daemon=True).start()
        time.sleep(0.002)


if __name__ == "__main__":
    serve(sys.argv[1])
