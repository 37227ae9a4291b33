#!/usr/bin/env python3
"""End-to-end benchmark: what detection costs beyond decoding.

    .venv/bin/python bench/e2e/run.py [--build build/release] [--rounds 5] [--cores all 0,1]

Makes its clips once (cached in build/e2e-clips), then measures, side by side and in several
interleaved rounds: decoding alone (decode_only, same stream and decoder settings as a
detection run), detection at the default analysis size and at native resolution (the tarnvel
tool, i.e. run_detection exactly as detect_frames calls it), detect_frames through the Python
module when it is built, and ffmpeg's scdet filter as a peer. With --cores, every one of them
runs once per processor set (taskset -c), all within the same interleaved rounds. Prints median
frames per second, each time as a ratio to decoding alone on the same processors, processor
seconds and the peak memory (max RSS) of every run, then the memory growth per frame on a long
low-resolution clip. The clips are photographs and a noisy pattern at 1080p (bench/photo_clip.py),
or the synthetic scene clips with --clips synthetic. Linux only (wait4 and its max RSS, taskset).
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


ALL_CORES = "all"


def core_count(cores: str) -> int:
    """Processors in a taskset list such as "0,1" or "0-3,8"; every one for ALL_CORES."""
    if cores == ALL_CORES:
        return len(os.sched_getaffinity(0))
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def cores_label(cores: str) -> str:
    return (f"all {core_count(cores)} processors" if cores == ALL_CORES
            else f"processors {cores} ({core_count(cores)})")


def pinned(cores: str, rows: list[tuple[str, list[str]]]) -> list[tuple[str, list[str]]]:
    if cores == ALL_CORES:
        return rows
    return [(name, ["taskset", "-c", cores, *command]) for name, command in rows]


def variants(build: Path, clip: Path, baseline: Path | None = None) -> list[tuple[str, list[str]]]:
    tool = build / "tools" / "tarnvel"
    rows = [
        ("decode only", [str(build / "tools" / "decode_only"), str(clip)]),
        ("detect_frames (tool)", [str(tool), "-q", str(clip)]),
        ("detect_frames native_res (tool)", [str(tool), "-q", "--native-res", str(clip)]),
    ]
    if baseline is not None:
        # What a change replaces, measured in the same rounds as the change itself.
        old = baseline / "tools" / "tarnvel"
        rows += [
            ("baseline: detect_frames (tool)", [str(old), "-q", str(clip)]),
            ("baseline: detect_frames native_res (tool)", [str(old), "-q", "--native-res",
                                                           str(clip)]),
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


def measure_clip(build: Path, clip: Path, rounds: int, core_sets: list[str],
                 baseline: Path | None = None) -> dict[str, dict[str, Measurement]]:
    """Measurements by processor set, then by variant."""
    rows = [(cores, name, command) for cores in core_sets
            for name, command in pinned(cores, variants(build, clip, baseline))]
    results: dict[str, dict[str, Measurement]] = {cores: {} for cores in core_sets}
    for cores, name, _ in rows:
        results[cores][name] = Measurement()
    for _ in range(rounds):
        # Interleaved, so that a slow phase of the machine hits every variant alike.
        for cores, name, command in rows:
            seconds, cpu, peak, _ = run_once(command)
            result = results[cores][name]
            result.seconds.append(seconds)
            result.cpu_seconds.append(cpu)
            result.peak_bytes.append(peak)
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


# Detection time over decoding alone: at the default analysis size, and at native resolution
# of a 1080p clip by the number of processors it may use.
DEFAULT_SIZE_TARGET = 1.02
NATIVE_TARGETS = {16: 1.25, 2: 1.3}


def print_targets(tables: list[tuple[clips.Clip, dict[str, dict[str, Measurement]]]]) -> None:
    print(f"\nTargets ({os.cpu_count()} logical processors on this machine; ratios are median "
          "times over decoding alone on the same processors, best round in brackets)")

    def verdict(ok: bool) -> str:
        return "met" if ok else "MISSED"

    for clip, by_cores in tables:
        for cores, results in by_cores.items():
            decode = results["decode only"]

            def ratio(name: str) -> tuple[float, float]:
                return (results[name].median_seconds / decode.median_seconds,
                        min(results[name].seconds) / min(decode.seconds))

            default, default_best = ratio("detect_frames (tool)")
            native, native_best = ratio("detect_frames native_res (tool)")
            scdet = results["ffmpeg scdet"].median_seconds / decode.median_seconds
            extra = results["detect_frames (tool)"].peak - decode.peak
            print(f"  {clip.label}, {cores_label(cores)}:")
            print(f"    default size {default:.3f}x ({default_best:.3f}x) decode "
                  f"(target <= {DEFAULT_SIZE_TARGET}): {verdict(default <= DEFAULT_SIZE_TARGET)}")
            target = NATIVE_TARGETS.get(core_count(cores))
            if clip.width == 1920 and target is not None:
                print(f"    native_res {native:.3f}x ({native_best:.3f}x) decode (target <= "
                      f"{target} with {core_count(cores)} processors): {verdict(native <= target)}")
            else:
                print(f"    native_res {native:.3f}x ({native_best:.3f}x) decode (no target here)")
            print(f"    faster than scdet ({scdet:.3f}x decode): default "
                  f"{verdict(default < scdet)}, native_res {verdict(native < scdet)}")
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
    parser.add_argument("--baseline", type=Path, default=None,
                        help="another build (what a change replaces) whose tool runs in the "
                             "same rounds")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cache", type=Path, default=ROOT / "build" / "e2e-clips",
                        help="where the clips are made once and kept")
    parser.add_argument("--no-long", action="store_true",
                        help="skip the memory growth check on the long clips")
    parser.add_argument("--smoke", action="store_true",
                        help="one tiny clip, one round: checks that the benchmark runs")
    parser.add_argument("--cores", nargs="+", default=[ALL_CORES], metavar="LIST",
                        help=f"processor sets to pin every variant to with taskset -c, e.g. "
                             f"'{ALL_CORES} 0,1' for all processors and a 2-core figure in the "
                             f"same rounds ({ALL_CORES}: no pinning)")
    parser.add_argument("--clips", choices=("photo", "synthetic"), default="photo",
                        help="photographs and a noisy pattern at 1080p (default), or the "
                             "synthetic scene clips at 1080p and 720p")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # rows appear as they are measured

    build = args.build.resolve()
    for program in ("tarnvel", "decode_only"):
        if not (build / "tools" / program).exists():
            raise SystemExit(f"{build / 'tools' / program} is missing: build the project first "
                             "(scripts/build.sh)")

    for cores in args.cores:
        if cores != ALL_CORES:
            try:
                core_count(cores)
            except ValueError:
                parser.error(f"--cores: not a processor list: {cores}")

    if args.smoke:
        chosen = clips.SMOKE_CLIPS
    elif args.clips == "synthetic":
        chosen = clips.MAIN_CLIPS
    else:
        chosen, note = clips.photo_clips()
        if note:
            print(f"note: {note}")
    rounds = 1 if args.smoke else args.rounds
    paths = [clips.ensure_clip(clip, args.cache) for clip in chosen]

    tables = []
    for clip, path in zip(chosen, paths):
        frames = decoded_frames(build / "tools" / "decode_only", path)
        baseline = args.baseline.resolve() if args.baseline else None
        by_cores = measure_clip(build, path, rounds, args.cores, baseline)
        for cores, results in by_cores.items():
            print_table(f"{clip.label}, {cores_label(cores)}", frames, results)
        tables.append((clip, by_cores))
    print_targets(tables)
    if not (args.smoke or args.no_long):
        print("\nMemory growth")
        print_growth(build, args.cache)


if __name__ == "__main__":
    main()
