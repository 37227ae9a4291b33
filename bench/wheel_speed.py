"""How fast the installed wheel's module detects, against a build's module:

    python bench/wheel_speed.py WHEEL_PYTHON BUILD CLIP [--pairs 5]

WHEEL_PYTHON is the interpreter of a venv the wheel is installed in, BUILD a build directory
(the release build against the same FFmpeg). Each pair runs the wheel's module and the build's,
in alternating order, in fresh interpreters, for the default and the native-resolution run;
the medians and their ratio are printed. A figure to read, not a test.
"""

import argparse
import os
import statistics
import subprocess
import sys
from pathlib import Path

TIMED = ("import sys, time, tarnvel_rs\n"
         "start = time.perf_counter()\n"
         "tarnvel_rs.detect_frames(sys.argv[1], native_res=sys.argv[2] == '1')\n"
         "print(time.perf_counter() - start)\n")


def seconds(python, module_path, clip, native_res):
    env = dict(os.environ, PYTHONNOUSERSITE="1")
    env.pop("PYTHONPATH", None)
    if module_path:
        env["PYTHONPATH"] = module_path
    done = subprocess.run([python, "-c", TIMED, clip, "1" if native_res else "0"], env=env,
                          check=True, capture_output=True, text=True)
    return float(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("wheel_python")
    parser.add_argument("build", type=Path)
    parser.add_argument("clip")
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    build = (str(sys.executable), str(args.build.resolve() / "src" / "binding"))
    wheel = (args.wheel_python, "")
    for native_res in (False, True):
        times = {"wheel": [], "build": []}
        for pair in range(args.pairs):
            order = [("wheel", wheel), ("build", build)]
            for name, (python, path) in order if pair % 2 == 0 else reversed(order):
                times[name].append(seconds(python, path, args.clip, native_res))
        wheel_median = statistics.median(times["wheel"])
        build_median = statistics.median(times["build"])
        run = "native" if native_res else "default"
        print(f"{run}: wheel {wheel_median:.3f} s, build {build_median:.3f} s, "
              f"ratio {wheel_median / build_median:.3f} (median of {args.pairs} pairs)")


if __name__ == "__main__":
    main()
