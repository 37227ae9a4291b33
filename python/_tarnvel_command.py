# The command of a wheel built from this tree: pip makes it a launcher that calls main() with the
# environment's Python (a launcher pip writes, so an interpreter whose path holds a space still
# starts). It runs the program of the package installed beside this module,
# tarnvel/bin/tarnvel, in Python's place. The package is found, not imported: the program loads
# FFmpeg, its starter need not.
import os
import signal
import subprocess
import sys


def main() -> None:
    name = "tarnvel.exe" if sys.platform == "win32" else "tarnvel"
    program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tarnvel", "bin", name)
    if not os.path.isfile(program):
        sys.exit("tarnvel: the package tarnvel is not installed beside this command")
    # Python ignores these two; the program would inherit that, and a closed pipe would then be
    # a write error instead of the signal the program gets when started directly.
    for name in ("SIGPIPE", "SIGXFSZ"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)
    if sys.platform == "win32":  # Windows has no exec that keeps the process
        sys.exit(subprocess.call([program, *sys.argv[1:]]))
    os.execv(program, [program, *sys.argv[1:]])
