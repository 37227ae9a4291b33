"""examples/dask_batch.py on small Dask clusters: the files it writes against the tool's
--output-dir files in every format, failed inputs, reruns that resume, and refused output
names."""

from __future__ import annotations

import importlib.util
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import tree
from clip_recipes import mpeg4_scenes
from media_support import ffmpeg
from timed_media import REFUSALS, make_rateless_clip, make_untimed_clip

pytest.importorskip("distributed", reason="dask.distributed is not installed "
                                          "(scripts/setup.sh installs requirements-dev.txt)")

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "dask_batch.py"
FORMATS = ["cuts", "pass", "keyframes", "qpfile", "force_key_frames", "json", "csv", "edl",
           "times", "timecodes"]


def load_example():
    found = importlib.util.spec_from_file_location("dask_batch", EXAMPLE)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    return example


@pytest.fixture(scope="module")
def worker_env(tool) -> dict:
    """The environment of the example and its workers: the tool of the build first on PATH."""
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(tool.parent), env.get("PATH", "")])
    env["PYTHONNOUSERSITE"] = "1"
    return env


def batch(worker_env, *args, cwd=None):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], capture_output=True,
                          text=True, env=worker_env, cwd=cwd, stdin=subprocess.DEVNULL,
                          timeout=120)


def tool_run(tool, *args, cwd=None):
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=120)


def listing(directory: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())}


@pytest.fixture(scope="module")
def second_clip(clips) -> Path:
    """Another small input, with a space in its name and a cut at frame 15."""
    path = clips / "second clip.mkv"
    ffmpeg(*mpeg4_scenes("160x120", 25, ("smptebars", 0.6), ("testsrc2", 0.6)), str(path))
    return path


@pytest.fixture(scope="module")
def scheduler(worker_env, tmp_path_factory):
    """A two-worker cluster started the way one is on real machines: `dask scheduler`, then
    `dask worker` processes pointed at it."""
    state = tmp_path_factory.mktemp("cluster")
    address_file = state / "scheduler.json"
    started = []

    def start(*args):
        started.append(subprocess.Popen([sys.executable, "-m", "dask", *args], env=worker_env,
                                        cwd=state, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    try:
        start("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
              "--scheduler-file", str(address_file))
        deadline = time.monotonic() + 30
        while not address_file.exists() or not address_file.read_text().strip():
            assert started[0].poll() is None, "dask scheduler exited"
            assert time.monotonic() < deadline, "dask scheduler did not start within 30 s"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        start("worker", address, "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
              "--local-directory", str(state))
        from distributed import Client

        with Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=30)
        yield address
    finally:
        for process in reversed(started):  # the workers first: they outlive a lost scheduler
            process.terminate()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.mark.parametrize("format", FORMATS)
def test_files_equal_the_tools_output_dir(tool, worker_env, scheduler, scene_clip, second_clip,
                                          tmp_path, format):
    inputs = [scene_clip, second_clip]
    done = batch(worker_env, "--scheduler", scheduler, "--format", format,
                 "--output-dir", tmp_path / "batch", *inputs)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "2 written, 0 already complete, 0 failed\n"
    made = tool_run(tool, "-q", "-f", format, "--output-dir", tmp_path / "tool", *inputs)
    assert made.returncode == 0, made.stderr
    written = listing(tmp_path / "batch")
    assert written == listing(tmp_path / "tool")
    assert len(written) == 2


def test_failures_are_reported_and_a_rerun_resumes(tool, worker_env, scene_clip, audio_only,
                                                   tmp_path):
    out = tmp_path / "out"
    missing = tmp_path / "missing.mkv"
    inputs = [missing, scene_clip, audio_only]
    # Without --scheduler: a local cluster of its own, two worker processes.
    first = batch(worker_env, "--workers", "2", "--output-dir", out, *inputs)
    assert first.returncode == 1
    assert first.stdout == "1 written, 0 already complete, 2 failed\n"
    # Each failure once, in the tool's own line for it (in the order they finish).
    by_tool = tool_run(tool, "-q", "--output-dir", tmp_path / "tool", *inputs)
    assert by_tool.returncode != 0
    reported = [line for line in first.stderr.splitlines()
                if line.split(": ", 1)[0] in map(str, inputs)]
    assert sorted(reported) == sorted(by_tool.stderr.splitlines()) == sorted([
        f"{missing}: input/output error: failed to open input: {missing} "
        "(No such file or directory)",
        f"{audio_only}: unsupported operation: no video stream found"])
    # Only the good input's file, and no temporary file of the failed ones.
    assert listing(out) == listing(tmp_path / "tool")
    assert list(listing(out)) == [scene_clip.name + ".cuts.txt"]

    # A file that exists is complete: the rerun leaves it alone and redoes only the failed.
    done = out / (scene_clip.name + ".cuts.txt")
    done.write_bytes(b"kept\n")
    again = batch(worker_env, "--workers", "2", "--output-dir", out, *inputs)
    assert again.returncode == 1
    assert again.stdout == "0 written, 1 already complete, 2 failed\n"
    assert done.read_bytes() == b"kept\n"

    finished = batch(worker_env, "--output-dir", out, scene_clip)
    assert (finished.returncode, finished.stdout) == (0, "0 written, 1 already complete, 0 failed\n")


# Refused up front, before any directory or task exists, in the tool's words.
@pytest.mark.parametrize("args, reason", [
    (["x/a.mp4", "y/a.mp4"], "inputs 'x/a.mp4' and 'y/a.mp4' would both write 'd/a.mp4.cuts.txt'"),
    (["--format", "mkv", "a.mp4"],
     "unknown format 'mkv' (cuts, pass, keyframes, qpfile, force_key_frames, json, csv, edl, times or timecodes)"),
    (["--keep-folders", "x/a.mp4", "x/y/../a.mp4"],
     "inputs 'x/a.mp4' and 'x/y/../a.mp4' would both write 'd/a.mp4.cuts.txt'"),
    (["--keep-folders", "x/a.mp4", "http://host/a.mp4"],
     "--keep-folders takes file paths, and 'http://host/a.mp4' is a URL"),
    (["x/a.mp4", "-"], "standard input ('-') cannot go to --output-dir, which names outputs "
                       "after their input; use -o, or './-' for a file named '-'"),
])
def test_usage_errors_are_the_tools(tool, worker_env, tmp_path, args, reason):
    refused = batch(worker_env, "--output-dir", "d", *args, cwd=tmp_path)
    by_tool = tool_run(tool, "--output-dir", "d", *args, cwd=tmp_path)
    assert refused.returncode == by_tool.returncode == 2
    assert refused.stderr == f"dask_batch: {reason}\n"
    assert by_tool.stderr.startswith(f"tarnvel: {reason}\n")
    assert list(tmp_path.iterdir()) == []


def test_relative_inputs_reach_remote_workers(tool, worker_env, scheduler, scene_clip,
                                              tmp_path):
    # The workers run in a folder of their own, so relative names must not reach them as such.
    os.link(scene_clip, tmp_path / "scenes.mp4")
    inputs = ["scenes.mp4", "missing.mkv"]
    done = batch(worker_env, "--scheduler", scheduler, "--output-dir", "out", *inputs,
                 cwd=tmp_path)
    assert done.returncode == 1
    assert done.stdout == "1 written, 0 already complete, 1 failed\n"
    missing = tmp_path / "missing.mkv"
    # The tool's reason, for the absolute path the worker was given.
    assert done.stderr == (f"missing.mkv: input/output error: failed to open input: {missing} "
                           "(No such file or directory)\n")
    made = tool_run(tool, "-q", "--output-dir", "tool", "scenes.mp4", cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    assert listing(tmp_path / "out") == listing(tmp_path / "tool")


@pytest.mark.parametrize("format, suffix", [("cuts", ".cuts.txt"), ("csv", ".scenes.csv")])
def test_kept_folders_equal_the_tools(tool, worker_env, scheduler, scene_clip, second_clip,
                                      tmp_path, format, suffix):
    inputs = []
    for folder, clip in [("a/s1", scene_clip), ("a/s2", second_clip), ("a/s2/extra", scene_clip)]:
        (tmp_path / folder).mkdir(parents=True)
        os.link(clip, tmp_path / folder / "episode01.mkv")
        inputs.append(f"{folder}/episode01.mkv")
    done = batch(worker_env, "--scheduler", scheduler, "--keep-folders", "--format", format,
                 "--output-dir", "batch", *inputs, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "3 written, 0 already complete, 0 failed\n"
    made = tool_run(tool, "-q", "--keep-folders", "-f", format, "--output-dir", "tool", *inputs,
                    cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    written = tree(tmp_path / "batch")
    assert written == tree(tmp_path / "tool")
    assert sorted(written) == [f"{folder}/episode01.mkv{suffix}"
                               for folder in ("s1", "s2", "s2/extra")]
    # A rerun finds every file where the first put it.
    again = batch(worker_env, "--scheduler", scheduler, "--keep-folders", "--format", format,
                  "--output-dir", "batch", *inputs, cwd=tmp_path)
    assert again.stdout == "0 written, 3 already complete, 0 failed\n"


def test_an_unreachable_scheduler_is_a_clear_error(worker_env, scene_clip, tmp_path):
    env = dict(worker_env, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    # Port 1 on the loopback: nothing listens there, so every attempt is refused at once.
    failed = batch(env, "--scheduler", "tcp://127.0.0.1:1", "--output-dir", tmp_path / "out",
                   scene_clip)
    assert failed.returncode == 1
    assert failed.stderr.startswith("dask_batch: cannot reach the scheduler at "
                                    "tcp://127.0.0.1:1: "), failed.stderr
    assert len(failed.stderr.splitlines()) == 1  # a message, not a traceback
    assert list((tmp_path / "out").iterdir()) == []


@pytest.mark.parametrize("format, suffix, refused, message", REFUSALS)
def test_a_failed_format_is_the_tools_failure(tool, worker_env, scheduler, scene_clip, tmp_path,
                                              format, suffix, refused, message):
    make = make_untimed_clip if refused == "untimed" else make_rateless_clip
    untimed = make(tmp_path, scene_clip)
    inputs = [untimed, scene_clip]
    done = batch(worker_env, "--scheduler", scheduler, "--format", format,
                 "--output-dir", tmp_path / "batch", *inputs)
    made = tool_run(tool, "-q", "-f", format, "--output-dir", tmp_path / "tool", *inputs)
    assert (done.returncode, made.returncode) == (1, 12)
    assert done.stdout == "1 written, 0 already complete, 1 failed\n"
    assert done.stderr == made.stderr == f"{untimed}: decode error: {message}\n"
    assert listing(tmp_path / "batch") == listing(tmp_path / "tool")
    assert list(listing(tmp_path / "batch")) == [scene_clip.name + suffix]


def test_without_the_tool_the_example_says_so(worker_env, scene_clip, tmp_path):
    env = dict(worker_env, PATH=str(tmp_path / "empty"))
    failed = batch(env, "--output-dir", tmp_path / "out", scene_clip)
    assert (failed.returncode, failed.stdout) == (1, "")
    assert failed.stderr == "dask_batch: no tarnvel command on PATH or beside this Python " \
                            "(it is installed with tarnvel_rs)\n"


# Names a file may have on this system, however odd: the tool's --output-dir file for each is
# what the example plans to write.
ODD_FILE_NAMES = ["dir/clip.mkv", "dir\\sub\\clip.mkv", "odd/na:me*?\"<>|\x01.mkv",
                  "file?x#y.mkv", "über/é.mkv", "it's.mkv", "a' and 'b.mkv", "-dash.mkv",
                  # Shown escaped by the tool, kept in the file's name.
                  "new\nline/del\x7f-c1\u0085-\udcff-\\x41.mkv"]


@pytest.fixture(scope="module")
def tiny_clip(clips) -> Path:
    path = clips / "tiny.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v", "mpeg4", str(path))
    return path


@pytest.mark.parametrize("format", FORMATS)
def test_planned_files_are_the_ones_the_tool_writes(tool, tiny_clip, tmp_path, format):
    inputs = []
    for name in ODD_FILE_NAMES:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).symlink_to(tiny_clip)
        inputs.append(name)
    example = load_example()
    for input in inputs:
        planned = example.plan_targets([input], "d", format)
        made = tool_run(tool, "-q", "-f", format, "--output-dir", f"written/{input}", "--", input,
                        cwd=tmp_path)
        assert made.returncode == 0, made.stderr
        written = [p.name for p in (tmp_path / "written" / input).iterdir()]
        assert [os.path.join("d", name) for name in written] == [planned[input]]


def test_a_failed_write_leaves_neither_file_nor_temporary(worker_env, tiny_clip, tmp_path,
                                                          monkeypatch):
    monkeypatch.setenv("PATH", worker_env["PATH"])
    target = tmp_path / "clip.mkv.cuts.txt"
    target.mkdir()
    (target / "occupied").write_text("")  # a non-empty directory cannot be replaced by a file
    error = load_example().detect_to_file(str(tiny_clip), str(target), "cuts")
    assert error == f"input/output error: failed to create output file: {target} (Is a directory)"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["clip.mkv.cuts.txt"]
    assert [p.name for p in target.iterdir()] == ["occupied"]
