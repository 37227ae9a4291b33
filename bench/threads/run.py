#!/usr/bin/env python3
"""Benchmark: detections on several threads of one process against the tool's parallel inputs.

    .venv/bin/python bench/threads/run.py [--build build/release] [--rounds 3] [--cores all 0,1]

Makes 8 different 720p clips once (cached in BUILD/threads-bench-clips), then runs all 8 three
ways, each in a process of its own, in interleaved rounds and once per processor set (taskset):
one after another through tarnvel.detect, on 8 Python threads through tarnvel.detect, and with
the tool's `-j 8`. Prints the median wall time, throughput in frames per second, the throughput
of each way as a ratio to `-j 8` on the same processors, and the peak memory (max RSS) of the
process, and checks that every way gives the same cut lists. Linux only (wait4, taskset).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SECONDS = 12  # per clip, two scenes
# Two scenes per clip, each a source of its own kind of motion.
SCENES = [
    ("testsrc2", "mandelbrot"),
    ("smptehdbars", "cellauto=rule=110"),
    ("life=mold=10:ratio=0.1", "testsrc"),
    ("rgbtestsrc", "mandelbrot=start_scale=2"),
    ("cellauto=rule=30", "testsrc2"),
    ("mandelbrot=inner=period", "life=ratio=0.3"),
    ("testsrc", "smptebars"),
    ("yuvtestsrc", "cellauto=rule=90"),
]

THREADED = """
import json, sys, threading
import tarnvel
clips = sys.argv[2:]
results = [None] * len(clips)
def run(i):
    d = tarnvel.detect(clips[i])
    results[i] = (d.cut_frames, d.frame_count)
if sys.argv[1] == "threads":
    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(clips))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
else:
    for i in range(len(clips)):
        run(i)
print(json.dumps(results))
"""


def make_clips(directory: Path) -> list[Path]:
    directory.mkdir(parents=True, exist_ok=True)
    clips = []
    for index, (first, second) in enumerate(SCENES):
        path = directory / f"clip{index}.mp4"
        half = SECONDS / 2
        if not path.exists():
            graph = "".join(
                f"{source}{':' if '=' in source else '='}size=1280x720:rate=25,"
                f"trim=duration={half},setpts=PTS-STARTPTS[{label}];"
                for source, label in ((first, "a"), (second, "b")))
            graph += "[a]format=yuv420p,setsar=1[a2];[b]format=yuv420p,setsar=1[b2];"
            graph += "[a2][b2]concat=n=2:v=1[v]"
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-filter_complex", graph,
                            "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast",
                            str(path)], check=True)
        clips.append(path)
    return clips


def timed(command: list[str], env: dict[str, str]) -> tuple[float, str]:
    """Wall seconds and standard output of one run."""
    started = time.monotonic()
    child = subprocess.run(command, capture_output=True, env=env)
    wall = time.monotonic() - started
    if child.returncode != 0:
        raise SystemExit(f"{command[:3]} failed: {child.stderr.decode()[-2000:]}")
    return wall, child.stdout.decode()


def run_way(way: str, build: Path, clips: list[Path], cores: str, env: dict[str, str]):
    pin = [] if cores == "all" else ["taskset", "-c", cores]
    if way == "-j 8":
        command = pin + [str(build / "tools" / "tarnvel"), "-f", "json", "-j", "8",
                         *map(str, clips)]
    else:
        command = pin + [sys.executable, "-c", THREADED, way, *map(str, clips)]
    # The peak memory of the run alone: a wrapper reports its one child's max RSS.
    wrapper = [sys.executable, "-c",
               "import os,subprocess,sys,resource;"
               "p=subprocess.run(sys.argv[1:],capture_output=True);"
               "sys.stdout.write(p.stdout.decode());sys.stderr.write(p.stderr.decode());"
               "print('MAXRSS', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss);"
               "sys.exit(p.returncode)", *command]
    wall, out = timed(wrapper, env)
    lines = out.splitlines()
    rss = int(lines[-1].split()[1]) * 1024
    if way == "-j 8":
        results = [(json.loads(line)["cut_frames"], json.loads(line)["frame_count"])
                   for line in lines[:-1]]
    else:
        results = [tuple(r) for r in json.loads(lines[0])]
    return wall, rss, [list(r) for r in results]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=REPO / "build" / "release")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", nargs="+", default=["all", "0,1"])
    args = parser.parse_args()
    build = args.build.resolve()
    clips = make_clips(build / "threads-bench-clips")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(build / "src" / "binding")] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep)
                                            if p])
    ways = ["sequential", "threads", "-j 8"]
    walls: dict[tuple[str, str], list[float]] = {}
    peaks: dict[tuple[str, str], int] = {}
    results: dict[tuple[str, str], list] = {}
    for _ in range(args.rounds):
        for cores in args.cores:
            for way in ways:
                wall, rss, got = run_way(way, build, clips, cores, env)
                walls.setdefault((cores, way), []).append(wall)
                peaks[(cores, way)] = max(peaks.get((cores, way), 0), rss)
                results[(cores, way)] = got
    frames = sum(count for _, count in next(iter(results.values())))
    print(f"{len(clips)} clips of 1280x720, {frames} frames in all, {args.rounds} rounds "
          f"(median wall time)")
    print(f"{'processors':>10} {'way':>11} {'seconds':>8} {'frames/s':>9} {'x -j 8':>7} "
          f"{'peak MiB':>9}")
    for cores in args.cores:
        reference = statistics.median(walls[(cores, "-j 8")])
        for way in ways:
            wall = statistics.median(walls[(cores, way)])
            print(f"{cores:>10} {way:>11} {wall:8.2f} {frames / wall:9.1f} "
                  f"{reference / wall:7.2f} {peaks[(cores, way)] / 2**20:9.0f}")
    identical = len({json.dumps(r) for r in results.values()}) == 1
    print("results identical in every arrangement:", "yes" if identical else "NO")
    if not identical:
        sys.exit(1)


if __name__ == "__main__":
    main()
