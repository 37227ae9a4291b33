"""The wheel's `tarnvel` command: the program installed in the package, run in Python's place."""

import os
import signal
import sys
from pathlib import Path


def main() -> None:
    program = Path(__file__).resolve().parent / "bin" / "tarnvel"
    # Python ignores these two; an exec'd program would inherit that, and a closed pipe would
    # then be a write error instead of the signal the program gets when started directly.
    for name in ("SIGPIPE", "SIGXFSZ"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal.SIG_DFL)
    sys.stdout.flush()
    os.execv(program, [str(program), *sys.argv[1:]])
