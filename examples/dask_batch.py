#!/usr/bin/env python3
"""Scene cuts for a whole library of videos on a Dask cluster.

    python examples/dask_batch.py --output-dir DIR [--keep-folders] [--scheduler ADDRESS]
                                  [--format FORMAT] [--workers N] FILES...

Every input is one task: a worker runs the `tarnvel` command on it, which writes the input's
file into DIR. The file names, the formats and the bytes are therefore exactly those of
`tarnvel --format FORMAT --output-dir DIR [--keep-folders]`, for every FORMAT the tool knows;
with --keep-folders, episode01.mkv of many folders goes into the same folders under DIR,
relative to the folder all inputs share. The names are planned here by the package `tarnvel`
(tarnvel.output_dir_files), which is the tool's own planning code. The command comes
with tarnvel_rs (pip installs it among the environment's scripts); each machine runs the first
`tarnvel` on its PATH, or else the one beside its Python. Without --scheduler a cluster of
--workers processes is started on this machine; with it, the tasks go to the workers of that
scheduler, which must have the command and see the inputs and DIR under the same paths as this
machine (shared storage). Relative paths are made absolute here before they are sent, since a
worker runs in a folder of its own; URLs and "-" go as they are (the tool refuses "-" with
--output-dir).

An output file only ever appears whole (the tool writes it beside its final name and renames
it), so a rerun skips every input whose file exists and resumes where a stopped run ended. A
failed input is reported as "INPUT: " and the tool's error line (its reason included) on
standard error without stopping the others; the exit status is then 1 (2 for a usage error,
such as two inputs that would write the same file, refused in the tool's words before anything
runs).
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import sysconfig

import tarnvel

USAGE_HINT = "\nTry 'tarnvel --help' for more information.\n"
# The start of the clash the tool is shown on purpose in check_with_tool.
CLASH = re.compile(r"inputs '.*' would both write '.*'\Z", re.DOTALL)


def find_tool() -> str:
    """The `tarnvel` command of this machine: the first on PATH, else the one that pip put
    beside the running Python."""
    found = shutil.which("tarnvel")
    if found is None:
        beside = os.path.join(sysconfig.get_path("scripts"), "tarnvel")
        found = shutil.which(beside)
    if found is None:
        raise RuntimeError("no tarnvel command on PATH or beside this Python "
                           "(it is installed with tarnvel_rs)")
    return found


def usage_reason(done: subprocess.CompletedProcess) -> str | None:
    """The reason of the tool's usage error (status 2), without its hint line; None for any
    other outcome."""
    said = os.fsdecode(done.stderr)
    if done.returncode == 2 and said.startswith("tarnvel: ") and said.endswith(USAGE_HINT):
        return said[len("tarnvel: "):-len(USAGE_HINT)]
    return None


def sent_path(input: str) -> str:
    """`input` as a worker must be given it: a path the media library reads as it stands made
    absolute (normalised by its spelling, symlinks kept, as the tool does); a URL or "-"
    unchanged."""
    if input == "-" or tarnvel.input_reads(input).protocol != "file" or \
            input.startswith("file:"):
        return input
    return os.path.abspath(input)


def check_with_tool(tool: str, inputs: list[str], output_dir: str, format: str,
                    keep_folders: bool) -> None:
    """The tool's own refusal of the command line, raised as ValueError: a format it does not
    know, "-" or a URL where it has no name or folder. The first input given again at the end
    makes even a good batch a usage error (that input's file twice), so nothing is ever opened
    or decoded; the files themselves are planned by plan_targets."""
    options = ["--keep-folders"] if keep_folders else []
    try:
        checked = subprocess.run([tool, "-f", format, "--output-dir", output_dir, *options, "--",
                                  *inputs, inputs[0]], capture_output=True,
                                 stdin=subprocess.DEVNULL)
    except OSError:  # a batch too long for one command line: plan_targets checks it alone
        return
    reason = usage_reason(checked)
    if reason is None:
        said = os.fsdecode(checked.stderr).strip()
        raise RuntimeError(f"{tool} did not check the batch: {said}")
    if not CLASH.match(reason):
        raise ValueError(reason)


def plan_targets(inputs: list[str], output_dir: str, format: str,
                 keep_folders: bool = False) -> dict[str, str]:
    """The output file of every input, as the tool names it (tarnvel.output_dir_files); two
    inputs with one file are refused in the tool's words."""
    return dict(zip(inputs, tarnvel.output_dir_files(inputs, output_dir, format, keep_folders)))


def detect_to_file(input: str, target: str, format: str) -> str | None:
    """One task: the tool's run on a worker, which writes `target` only once it is complete.
    Returns None, or the tool's error line: a bad input is an expected outcome, not a failed
    task for the worker to log."""
    try:
        tool = find_tool()  # on the worker, which may be another machine
    except RuntimeError as error:
        return str(error)
    # The folder under the output directory that --keep-folders gives this input.
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
    except OSError as error:
        reason = os.strerror(error.errno) if error.errno else str(error)
        return (f"input/output error: failed to create output file: {os.path.dirname(target)} "
                f"({reason})")
    done = subprocess.run([tool, "-q", "-f", format, "-o", target, "--", input],
                          capture_output=True, stdin=subprocess.DEVNULL)
    if done.returncode == 0:
        return None
    # A usage error found while running (an output that the run opened) is its reason alone.
    reason = usage_reason(done)
    said = reason if reason is not None else os.fsdecode(done.stderr).strip()
    return said or f"tarnvel exited with status {done.returncode}"


def default_workers() -> int:
    # Each run's decoder already keeps every core busy: a few runs at once fill a machine.
    return max(1, min(4, (os.cpu_count() or 1) // 4))


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Scene cuts of many videos on a Dask cluster, one output file per input.")
    parser.add_argument("--output-dir", required=True, help="directory of the output files "
                        "(created when missing; shared with the workers)")
    parser.add_argument("--keep-folders", action="store_true",
                        help="put each file in the input's folder relative to the folder all "
                             "inputs share, as tarnvel --keep-folders does")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler, e.g. tcp://host:8786 "
                             "(default: a cluster of worker processes on this machine)")
    parser.add_argument("--format", default="cuts",
                        help="what each output file holds: a format of tarnvel --format "
                             "(default: cuts)")
    parser.add_argument("--workers", type=int, default=default_workers(), metavar="N",
                        help="worker processes of the local cluster, without --scheduler "
                             "(default: %(default)s)")
    parser.add_argument("inputs", nargs="+", metavar="FILES", help="media paths or URLs, as the "
                        "workers see them (relative paths are made absolute first)")
    arguments = parser.parse_args(argv)
    if arguments.workers < 1:
        parser.error("--workers must be at least 1")
    return arguments


def run_on_cluster(client, jobs: dict[str, str], format: str) -> int:
    """Runs every (input, target) job, reporting each failure as it comes in a long batch;
    returns how many failed."""
    from distributed import as_completed

    inputs = list(jobs)
    futures = client.map(detect_to_file, [sent_path(i) for i in inputs], [jobs[i] for i in inputs],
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
        tool = find_tool()
        check_with_tool(tool, arguments.inputs, output_dir, arguments.format,
                        arguments.keep_folders)
        targets = plan_targets(arguments.inputs, output_dir, arguments.format,
                               arguments.keep_folders)
    except ValueError as error:
        print(f"dask_batch: {error}", file=sys.stderr)
        return 2
    except RuntimeError as error:
        print(f"dask_batch: {error}", file=sys.stderr)
        return 1
    try:
        os.makedirs(output_dir, exist_ok=True)
    except OSError as error:
        # The tool's own words for a directory it cannot create.
        reason = os.strerror(error.errno) if error.errno else str(error)
        print(f"dask_batch: input/output error: failed to create output file: {output_dir} "
              f"({reason})", file=sys.stderr)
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
            # One task at a time per process: each run of the tool keeps several cores busy.
            with LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                failures = run_on_cluster(client, jobs, arguments.format)

    print(f"{len(jobs) - failures} written, {skipped} already complete, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
