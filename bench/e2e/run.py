#!/usr/bin/env python3
"""End-to-end benchmark: what detection costs beyond decoding.

    .venv/bin/python bench/e2e/run.py [--build build/release] [--rounds 5]

Makes its clips once (cached in build/e2e-clips), then measures, side by side and in several
interleaved rounds: decoding alone (decode_only, same stream and decoder settings as a
detection run), detection at the default analysis size and at native resolution (the tarnvel
tool, i.e. run_detection exactly as detect_frames calls it), detect_frames through the Python
module when it is built, and ffmpeg's scdet filter as a peer. Prints median frames per second,
each time as a ratio to decoding alone, and the peak memory (max RSS) of every run, then the
memory growth per frame on a long low-resolution clip. Linux only (wait4 and its max RSS).
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import clips  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


@dataclass
class Measurement:
    seconds: list[float] = field(default_factory=list)
    cpu_seconds: list[float] = field(default_factory=list)
    peak_bytes: list[int] = field(default_factory=list)

    @property
    def median_seconds(self) -> float:
        return statistics.median(self.seconds)

    @property
    def peak(self) -> int:
        return max(self.peak_bytes)


def run_once(command: list[str]) -> tuple[float, float, int, str]:
    """Wall time, processor time (user + system), max RSS in bytes and standard output of one
    fresh process."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        # wait4 gives this child's own rusage; RUSAGE_CHILDREN would mix all earlier children.
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if process.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed ({process.returncode}):\n"
                             f"{err.read().decode(errors='replace')}")
        return (elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
                out.read().decode(errors="replace"))


def decoded_frames(decode_only: Path, clip: Path) -> int:
    output = run_once([str(decode_only), str(clip)])[3]
    return int(output.split()[-1])


def variants(build: Path, clip: Path) -> list[tuple[str, list[str]]]:
    tool = build / "tools" / "tarnvel"
    rows = [
        ("decode only", [str(build / "tools" / "decode_only"), str(clip)]),
        ("detect_frames (tool)", [str(tool), "-q", str(clip)]),
        ("detect_frames native_res (tool)", [str(tool), "-q", "--native-res", str(clip)]),
    ]
    module_dir = build / "src" / "binding"
    if any(module_dir.glob("tarnvel_rs*.so")):
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import tarnvel_rs; "
                  "tarnvel_rs.detect_frames(sys.argv[2])")
        rows.append(("detect_frames (Python)", [sys.executable, "-c", script, str(module_dir),
                                                str(clip)]))
    rows.append(("ffmpeg scdet", ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-i", str(clip), "-vf", "scdet", "-f", "null", "-"]))
    return rows


def measure_clip(build: Path, clip: Path, rounds: int) -> dict[str, Measurement]:
    rows = variants(build, clip)
    results = {name: Measurement() for name, _ in rows}
    for _ in range(rounds):
        # Interleaved, so that a slow phase of the machine hits every variant alike.
        for name, command in rows:
            seconds, cpu, peak, _ = run_once(command)
            results[name].seconds.append(seconds)
            results[name].cpu_seconds.append(cpu)
            results[name].peak_bytes.append(peak)
    return results


def mib(value: float) -> str:
    return f"{value / 2**20:.1f}"


def print_table(label: str, frames: int, results: dict[str, Measurement]) -> None:
    base = results["decode only"]
    print(f"\n{label}, {frames} frames, median of {len(base.seconds)} rounds")
    # The best round beside the median: on a shared machine it is the steadier of the two.
    print(f"  {'run':34} {'fps':>9} {'time s':>8} {'x decode':>9} {'best x':>7} {'cpu s':>8} "
          f"{'peak MiB':>9} {'+MiB':>7}")
    for name, result in results.items():
        seconds = result.median_seconds
        best = min(result.seconds) / min(base.seconds)
        print(f"  {name:34} {frames / seconds:9.1f} {seconds:8.3f} "
              f"{seconds / base.median_seconds:9.3f} {best:7.3f} "
              f"{statistics.median(result.cpu_seconds):8.2f} {mib(result.peak):>9} "
              f"{mib(result.peak - base.peak):>7}")


def print_targets(tables: list[tuple[clips.Clip, dict[str, Measurement]]]) -> None:
    print(f"\nTargets ({os.cpu_count()} logical processors)")

    def verdict(ok: bool) -> str:
        return "met" if ok else "MISSED"

    for clip, results in tables:
        base = results["decode only"].median_seconds
        default = results["detect_frames (tool)"].median_seconds / base
        native = results["detect_frames native_res (tool)"].median_seconds / base
        scdet = results["ffmpeg scdet"].median_seconds / base
        extra = results["detect_frames (tool)"].peak - results["decode only"].peak
        print(f"  {clip.label}:")
        print(f"    default size {default:.3f}x decode (target <= 1.05): "
              f"{verdict(default <= 1.05)}")
        if clip.width == 1920:
            print(f"    native_res {native:.3f}x decode (target <= 1.5 with 16 cores): "
                  f"{verdict(native <= 1.5)}")
        print(f"    faster than scdet ({scdet:.3f}x decode): default {verdict(default < scdet)}, "
              f"native_res {verdict(native < scdet)}")
        print(f"    peak memory over decoding alone: {mib(extra)} MiB")


def print_growth(build: Path, cache: Path) -> None:
    """Memory per frame: the extra peak of detection over decoding, short against long clip."""
    extra = {}
    for clip in clips.LONG_CLIPS:
        path = clips.ensure_clip(clip, cache)
        frames = decoded_frames(build / "tools" / "decode_only", path)
        rows = dict(variants(build, path))
        decode = run_once(rows["decode only"])[2]
        detect = run_once(rows["detect_frames (tool)"])[2]
        extra[clip.frames] = (frames, detect - decode)
        print(f"  {clip.label}: decode {mib(decode)} MiB, detection {mib(detect)} MiB, "
              f"extra {mib(detect - decode)} MiB")
    (short_frames, short_extra), (long_frames, long_extra) = sorted(extra.values())
    per_frame = (long_extra - short_extra) / (long_frames - short_frames)
    print(f"  growth: {per_frame:.1f} bytes per frame (one flag and one 48-byte record, "
          "held in a doubling vector, plus post-processing's arrays at the end)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "release",
                        help="build directory with tools/tarnvel and tools/decode_only")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cache", type=Path, default=ROOT / "build" / "e2e-clips",
                        help="where the clips are made once and kept")
    parser.add_argument("--no-long", action="store_true",
                        help="skip the memory growth check on the long clips")
    parser.add_argument("--smoke", action="store_true",
                        help="one tiny clip, one round: checks that the benchmark runs")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # rows appear as they are measured

    build = args.build.resolve()
    for program in ("tarnvel", "decode_only"):
        if not (build / "tools" / program).exists():
            raise SystemExit(f"{build / 'tools' / program} is missing: build the project first "
                             "(scripts/build.sh)")

    chosen = clips.SMOKE_CLIPS if args.smoke else clips.MAIN_CLIPS
    rounds = 1 if args.smoke else args.rounds
    paths = [clips.ensure_clip(clip, args.cache) for clip in chosen]

    tables = []
    for clip, path in zip(chosen, paths):
        frames = decoded_frames(build / "tools" / "decode_only", path)
        results = measure_clip(build, path, rounds)
        print_table(clip.label, frames, results)
        tables.append((clip, results))
    print_targets(tables)
    if not (args.smoke or args.no_long):
        print("\nMemory growth")
        print_growth(build, args.cache)


if __name__ == "__main__":
    main()
