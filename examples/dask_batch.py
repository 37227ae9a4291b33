#!/usr/bin/env python3
"""Scene cuts for a whole library of videos on a Dask cluster.

    python examples/dask_batch.py --output-dir DIR [--scheduler ADDRESS]
                                  [--format cuts|keyframes|qpfile|pass] [--workers N] FILES...

Every input is one task: a worker runs tarnvel_rs on it and writes one file into DIR, with the
name and the bytes that `tarnvel --format FORMAT --output-dir DIR` writes for it. Without
--scheduler a cluster of --workers processes is started on this machine; with it, the tasks go
to the workers of that scheduler, which must have tarnvel_rs installed and see the inputs and
DIR under the same paths as this machine (shared storage).

An output file only ever appears whole (it is written beside its final name and renamed), so a
rerun skips every input whose file exists and resumes where a stopped run ended. A failed input
is reported with its error on standard error without stopping the others; the exit status is
then 1 (2 for a usage error, such as two inputs that would write the same file).
"""

from __future__ import annotations

import argparse
import os
import secrets
import sys

FORMAT_SUFFIXES = {
    "cuts": ".cuts.txt",
    "pass": ".pass.stats",
    "keyframes": ".keyframes.txt",
    "qpfile": ".qpfile",
}
UNSAFE_IN_FILE_NAMES = ':*?"<>|'


def output_file_name(input: str, format: str) -> str:
    """The file name tarnvel gives the output for `input` in its --output-dir."""
    name = input
    # A URL's query or fragment says nothing about the media's name; in a path they are letters.
    if "://" in name:
        ends = [name.find(c) for c in "?#" if c in name]
        if ends:
            name = name[:min(ends)]
    name = name[max(name.rfind("/"), name.rfind("\\")) + 1:]
    name = "".join("_" if ord(c) < 0x20 or c in UNSAFE_IN_FILE_NAMES else c for c in name)
    if name in ("", ".", ".."):
        name = "input"
    return name + FORMAT_SUFFIXES[format]


def render(format: str, input: str) -> str:
    """The text of one output file, as the tool writes it."""
    import tarnvel_rs  # on the worker, which may be another machine

    if format == "pass":
        return tarnvel_rs.detect_pass(input)
    cuts = tarnvel_rs.detect_frames(input)
    if format == "keyframes":
        return "# keyframe format v1\nfps 0\n" + "".join(f"{cut}\n" for cut in cuts)
    if format == "qpfile":
        return "".join(f"{cut} I -1\n" for cut in cuts)
    return "".join(f"{cut}\n" for cut in cuts)


def write_atomically(target: str, data: bytes) -> None:
    """Writes `data` under a hidden name beside `target` and renames it over `target`, so that
    `target` exists only complete. On failure nothing is left behind."""
    directory, name = os.path.split(target)
    temporary = os.path.join(directory, f".{name}.tmp-{secrets.token_hex(8)}")
    try:
        # O_EXCL: a clash with another writer fails instead of sharing the file.
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                             | getattr(os, "O_BINARY", 0), 0o666)
    except OSError as error:
        raise RuntimeError(output_error(target, error)) from None
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.replace(temporary, target)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        if isinstance(error, OSError):
            raise RuntimeError(output_error(target, error)) from None
        raise


def output_error(target: str, error: OSError) -> str:
    reason = os.strerror(error.errno) if error.errno else str(error)
    return f"input/output error: failed to create output file: {target} ({reason})"


def detect_to_file(input: str, target: str, format: str) -> str | None:
    """One task: detection on a worker, then its output file. Returns None, or the text of the
    run's error: a bad input is an expected outcome, not a failed task for the worker to log."""
    try:
        write_atomically(target, render(format, input).encode("utf-8"))
    except RuntimeError as error:
        return str(error)
    return None


def plan_targets(inputs: list[str], output_dir: str, format: str) -> dict[str, str]:
    """The output file of every input; two inputs with one file are refused, as by the tool."""
    owner_of = {}
    for input in inputs:
        target = os.path.join(output_dir, output_file_name(input, format))
        if target in owner_of:
            raise ValueError(f"inputs '{owner_of[target]}' and '{input}' would both write "
                             f"'{target}'")
        owner_of[target] = input
    return {input: target for target, input in owner_of.items()}


def default_workers() -> int:
    # Each call's decoder already keeps every core busy: a few calls at once fill a machine.
    return max(1, min(4, (os.cpu_count() or 1) // 4))


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Scene cuts of many videos on a Dask cluster, one output file per input.")
    parser.add_argument("--output-dir", required=True, help="directory of the output files "
                        "(created when missing; shared with the workers)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler, e.g. tcp://host:8786 "
                             "(default: a cluster of worker processes on this machine)")
    parser.add_argument("--format", choices=list(FORMAT_SUFFIXES), default="cuts",
                        help="what each output file holds, as with tarnvel (default: cuts)")
    parser.add_argument("--workers", type=int, default=default_workers(), metavar="N",
                        help="worker processes of the local cluster, without --scheduler "
                             "(default: %(default)s)")
    parser.add_argument("inputs", nargs="+", metavar="FILES", help="media paths or URLs, as the "
                        "workers see them")
    arguments = parser.parse_args(argv)
    if arguments.workers < 1:
        parser.error("--workers must be at least 1")
    return arguments


def run_on_cluster(client, jobs: dict[str, str], format: str) -> int:
    """Runs every (input, target) job, reporting each failure as it comes in a long batch;
    returns how many failed."""
    from distributed import as_completed

    inputs = list(jobs)
    futures = client.map(detect_to_file, inputs, [jobs[i] for i in inputs],
                         [format] * len(inputs), pure=False)
    input_of = {future.key: input for future, input in zip(futures, inputs)}
    failures = 0
    for future in as_completed(futures):
        try:
            error = future.result()
        except Exception as lost:  # a lost worker, a cancelled task: still this input's failure
            error = f"{type(lost).__name__}: {lost}"
        if error is not None:
            print(f"{input_of[future.key]}: {error}", file=sys.stderr, flush=True)
            failures += 1
    return failures


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    output_dir = arguments.output_dir
    try:
        targets = plan_targets(arguments.inputs, output_dir, arguments.format)
    except ValueError as error:
        print(f"dask_batch: {error}", file=sys.stderr)
        return 2
    try:
        os.makedirs(output_dir, exist_ok=True)
    except OSError as error:
        print(f"dask_batch: {output_error(output_dir, error)}", file=sys.stderr)
        return 1

    # The workers write the files, maybe on other machines, so they get absolute paths.
    jobs = {input: os.path.abspath(target) for input, target in targets.items()
            if not os.path.exists(target)}
    skipped = len(targets) - len(jobs)
    failures = 0
    if jobs:
        from distributed import Client, LocalCluster

        if arguments.scheduler:
            try:
                client = Client(arguments.scheduler)
            except (OSError, ValueError) as error:  # unreachable, or not an address at all
                print(f"dask_batch: cannot reach the scheduler at {arguments.scheduler}: {error}",
                      file=sys.stderr)
                return 1
            with client:
                failures = run_on_cluster(client, jobs, arguments.format)
        else:
            # One thread per process: a call holds the interpreter lock until it returns.
            with LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                failures = run_on_cluster(client, jobs, arguments.format)

    print(f"{len(jobs) - failures} written, {skipped} already complete, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
