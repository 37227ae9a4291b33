#!/usr/bin/env python3
"""Scene cuts for a whole library of videos on a Dask cluster.

    python examples/dask_batch.py --output-dir DIR [--keep-folders] [--scheduler ADDRESS]
                                  [--format FORMAT] [--workers N] FILES...

Every input is one task: a worker runs the `tarnvel` command on it, which writes the input's
file into DIR. The file names, the formats and the bytes are therefore exactly those of
`tarnvel --format FORMAT --output-dir DIR [--keep-folders]`, for every FORMAT the tool knows;
with --keep-folders, episode01.mkv of many folders goes into the same folders under DIR,
relative to the folder all inputs share. The command comes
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
from concurrent.futures import ThreadPoolExecutor

USAGE_HINT = "\nTry 'tarnvel --help' for more information.\n"
# How the tool tells a URL from a file path: a scheme of two characters or more, then ':'.
URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]+:")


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


def shown_by_tool(text: str) -> str:
    """`text` as the tool's messages show it: a backslash as \\\\, newline, return and tab as
    \\n, \\r and \\t, other control bytes and bytes outside well-formed UTF-8 as \\xNN, C1
    controls as \\uNNNN."""
    shown = []
    for char in os.fsencode(text).decode("utf-8", "surrogateescape"):
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not part of well-formed UTF-8
            shown.append(f"\\x{code - 0xDC00:02x}")
        elif char in "\\\n\r\t":
            shown.append({"\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[char])
        elif code < 0x20 or code == 0x7F:
            shown.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            shown.append(f"\\u{code:04x}")
        else:
            shown.append(char)
    return "".join(shown)


def unshown(shown: str) -> str:
    """The text that the tool showed as `shown` (shown_by_tool undone)."""
    data = bytearray()
    at = 0
    while at < len(shown):
        if shown[at] != "\\":
            data += shown[at].encode()
            at += 1
        elif shown[at + 1] in "xu":
            digits = 2 if shown[at + 1] == "x" else 4
            value = int(shown[at + 2:at + 2 + digits], 16)
            data += bytes([value]) if digits == 2 else chr(value).encode()
            at += 2 + digits
        else:
            data += {"\\": b"\\", "n": b"\n", "r": b"\r", "t": b"\t"}[shown[at + 1]]
            at += 2
    return os.fsdecode(bytes(data))


def usage_reason(done: subprocess.CompletedProcess) -> str | None:
    """The reason of the tool's usage error (status 2), without its hint line; None for any
    other outcome."""
    said = os.fsdecode(done.stderr)
    if done.returncode == 2 and said.startswith("tarnvel: ") and said.endswith(USAGE_HINT):
        return said[len("tarnvel: "):-len(USAGE_HINT)]
    return None


def sent_path(input: str) -> str:
    """`input` as a worker must be given it: a relative path made absolute (normalised by its
    spelling, symlinks kept, as the tool does); a URL or "-" unchanged."""
    if input == "-" or URL.match(input):
        return input
    return os.path.abspath(input)


def kept_folders(inputs: list[str]) -> list[str]:
    """Each input's folder relative to the folder all of them share, as `tarnvel
    --keep-folders` puts its files ("" for that folder itself)."""
    for input in inputs:
        if URL.match(input):  # no folder; in the tool's words ("-" has its own refusal)
            raise ValueError(f"--keep-folders takes file paths, and '{input}' is a URL")
    folders = [os.path.dirname(sent_path(input)) for input in inputs]
    common = os.path.commonpath(folders)
    return [os.path.relpath(folder, common) if folder != common else "" for folder in folders]


def check_with_tool(tool: str, inputs: list[str], output_dir: str, format: str,
                    keep_folders: bool) -> None:
    """The tool's own refusal of the whole batch, raised as ValueError: a format it does not
    know, "-" or a URL where it has no name or folder, two inputs with one file. The first
    input given again at the end makes even a good batch a usage error (that input's file
    twice), so nothing is ever opened or decoded."""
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
    twice = f"inputs '{shown_by_tool(inputs[0])}' and '{shown_by_tool(inputs[0])}' would both"
    if not reason.startswith(twice):
        raise ValueError(reason)


def tool_output_file(tool: str, input: str, output_dir: str, format: str) -> str:
    """The file that `tarnvel --output-dir` writes for `input`, as the tool names it. Given the
    input twice, the tool refuses the pair before it opens anything and names the file they
    would both write; nothing is decoded. A format the tool does not know is its usage error,
    raised as ValueError."""
    named = subprocess.run([tool, "-f", format, "--output-dir", output_dir, "--", input, input],
                           capture_output=True, stdin=subprocess.DEVNULL)
    reason = usage_reason(named)
    if reason is None:
        raise RuntimeError(f"{tool} did not name the output of '{input}': "
                           f"{os.fsdecode(named.stderr).strip()}")
    # The line shows names escaped (shown_by_tool).
    clash = f"inputs '{shown_by_tool(input)}' and '{shown_by_tool(input)}' would both write '"
    if reason.startswith(clash) and reason.endswith("'"):
        return unshown(reason[len(clash):-1])
    raise ValueError(reason)


def plan_targets(tool: str, inputs: list[str], output_dir: str, format: str,
                 keep_folders: bool = False) -> dict[str, str]:
    """The output file of every input; two inputs with one file are refused, as by the tool."""
    folders = kept_folders(inputs) if keep_folders else [""] * len(inputs)
    # One short call of the tool per input, a few at once.
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        files = list(pool.map(
            lambda job: tool_output_file(tool, job[0], os.path.join(output_dir, job[1]), format),
            zip(inputs, folders)))
    owner_of = {}
    for input, target in zip(inputs, files):
        if target in owner_of:
            raise ValueError(f"inputs '{owner_of[target]}' and '{input}' would both write "
                             f"'{target}'")
        owner_of[target] = input
    return {input: target for target, input in owner_of.items()}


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
        targets = plan_targets(tool, arguments.inputs, output_dir, arguments.format,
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
