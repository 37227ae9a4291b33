"""Under an address-space limit (RLIMIT_AS) a run at native 1080p gives the right cuts or ends
in an allocation failure reported as such: MemoryError from the module, "internal error: out of
memory" with exit 14 from the tool. Never a signal, whichever thread (the caller, a worker of
the pool, a frame thread of the decoder) is the one whose allocation fails. The limits are
fractions of what an unlimited run needs, so that they bind at every step of a run on any
machine: between what the loaded program holds before the run and the run's peak."""

import json
import os
import resource
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from reliability_support import (
    CHILD_TIMEOUT,
    ffmpeg,
    two_scenes,
    under_sanitizer,
    wait_until_opening_a_fifo,
)

pytestmark = pytest.mark.skipif(
    under_sanitizer(), reason="the sanitizers reserve more address space than any limit allows"
)

# What the decoder reports when its own threads fail for want of memory in ways it does not
# name as such: a frame thread that cannot start, a picture it could not allocate (reported as
# invalid data). A failed run either way, never a signal or a partial result.
DECODER_FAILURES = (
    "decode error: failed to open video decoder",
    "decode error: failed to send packet to decoder",
    "decode error: failed to receive frame",
)

# Fractions of what the unlimited run adds to the address space of the loaded program (the peak
# counts every thread's reserved arena and stack, so a run needs well under half of it):
# closely spaced where the first allocation to fail moves from the decoder's threads to the
# caller and the pool's workers, since which one fails first also depends on the timing of the
# threads. Measured from the loaded program, not from nothing: with few processors the run adds
# little, and a fraction of the whole peak could leave too little to load the libraries.
FRACTIONS = tuple(f / 100 for f in range(10, 62, 2)) + (0.8, 1.0)

# The start of every child: its address space once the libraries are loaded.
LOADED = """
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmPeak:"):
            return int(line.split()[1]) * 1024
print("loaded", peak())
"""

MODULE_CHILD = """
import sys
import tarnvel_rs
""" + LOADED + """try:
    print("cuts", tarnvel_rs.detect_frames(sys.argv[1], native_res=True))
except MemoryError as error:
    print("memory", error)
except RuntimeError as error:
    print("runtime", error)
print("peak", peak())
"""


@pytest.fixture(scope="module")
def hd_clip(tmp_path_factory):
    path = tmp_path_factory.mktemp("limits") / "hd.mp4"
    ffmpeg("-filter_complex", two_scenes("1920x1080", 0.6), "-c:v", "libx264", "-preset",
           "ultrafast", str(path))
    return path


# The processors a child may run on: all of this process's, or the first two of them. The
# decoder and the pool start a thread per processor, so the count moves where memory runs out;
# with few threads a frame thread's failed picture used to pass for damage.
PROCESSORS = (None, 2)


def limited(limit, processors):
    def apply():
        if processors is not None:
            os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:processors])
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return apply


def run_module(clip, processors, limit=None):
    child = subprocess.run(
        [sys.executable, "-c", MODULE_CHILD, str(clip)],
        capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=dict(os.environ),
        preexec_fn=limited(limit, processors),
    )
    return child


def module_loaded_and_peak(clip, processors):
    """The module's address space once loaded, and at the end of an unlimited run."""
    child = run_module(clip, processors)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[1] == "cuts [0, 15]", child.stdout
    return int(lines[0].split()[1]), int(lines[-1].split()[1])


def limits(clip, processors):
    """The limits to run under, from the loaded program's address space to the run's peak."""
    loaded, peak = module_loaded_and_peak(clip, processors)
    return [(fraction, int(loaded + (peak - loaded) * fraction)) for fraction in FRACTIONS]


# The tool holds much less than the interpreter once loaded (a fifth with FFmpeg 8.1), so its
# limits are the same fractions of the run's growth above its own loaded address space, which
# it is asked for while it waits to open a FIFO; and a few lower ones, since the tool's picture
# budget finds a way through at most limits above what the interpreter holds.
TOOL_FRACTIONS = (0.02, 0.04, 0.06) + FRACTIONS


def tool_loaded(tool, fifo_dir, processors):
    fifo = fifo_dir / "input.mp4"
    os.mkfifo(fifo)
    process = subprocess.Popen([str(tool), "--native-res", str(fifo)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=limited(None, processors))
    try:
        wait_until_opening_a_fifo(process)
        assert process.poll() is None, "the tool ended before it opened its input"
        status = Path(f"/proc/{process.pid}/status").read_text()
    finally:
        process.kill()
        process.wait()
    return int(status.split("VmPeak:")[1].split()[0]) * 1024


def tool_limits(clip, tool, fifo_dir, processors):
    """The tool's limits, from its loaded address space to that plus the run's growth."""
    loaded, peak = module_loaded_and_peak(clip, processors)
    tool_base = tool_loaded(tool, fifo_dir, processors)
    return [(fraction, int(tool_base + (peak - loaded) * fraction)) for fraction in TOOL_FRACTIONS]


def run_outcome(child):
    """The first line after the loaded address space: what the run gave."""
    lines = child.stdout.splitlines()
    return lines[1] if len(lines) > 1 else ""


@pytest.mark.parametrize("processors", PROCESSORS)
def test_module_gives_the_cuts_or_a_memory_error_under_address_space_limits(hd_clip, processors):
    outcomes = {}
    for fraction, limit in limits(hd_clip, processors):
        child = run_module(hd_clip, processors, limit)
        assert child.returncode == 0, (fraction, child.returncode, child.stderr[-2000:])
        kind, _, text = run_outcome(child).partition(" ")
        outcomes.setdefault(kind, []).append((fraction, text))
        assert kind in ("cuts", "memory", "runtime"), (fraction, child.stdout, child.stderr)
        if kind == "cuts":
            assert text == "[0, 15]", (fraction, text)
        elif kind == "memory":
            assert text == "not enough memory for the detection run of detect_frames()"
        else:
            assert text in DECODER_FAILURES, (fraction, text)
    assert "memory" in outcomes and "cuts" in outcomes, outcomes


@pytest.mark.parametrize("processors", PROCESSORS)
def test_tool_gives_the_cuts_or_out_of_memory_under_address_space_limits(hd_clip, tool, tmp_path,
                                                                         processors):
    statuses = set()
    for fraction, limit in tool_limits(hd_clip, tool, tmp_path, processors):
        child = subprocess.run(
            [str(tool), "--native-res", str(hd_clip)],
            capture_output=True, text=True, timeout=CHILD_TIMEOUT,
            preexec_fn=limited(limit, processors),
        )
        statuses.add(child.returncode)
        assert child.returncode in (0, 12, 14), (fraction, child.returncode, child.stderr)
        if child.returncode == 0:
            assert child.stdout == "0\n15\n", (fraction, child.stdout)
            continue
        assert child.stdout == "", (fraction, child.stdout)
        if child.returncode == 14:
            assert child.stderr == "internal error: out of memory\n", (fraction, child.stderr)
        else:
            assert child.stderr.rstrip("\n") in DECODER_FAILURES, (fraction, child.stderr)
    assert {0, 14} <= statuses, statuses


def test_the_module_has_no_thread_local_storage(module_dir):
    # glibc allocates a loaded library's thread-local storage on first use in each thread and
    # ends the process when it cannot: the module must have none (no PT_TLS program header).
    data = (module_dir / "tarnvel_rs.abi3.so").read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 2, "a 64-bit ELF library is expected"
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    pt_tls = 7
    assert pt_tls not in types


# A thread the interpreter starts after loading the module has no C++ exception state until its
# first throw, and glibc ends the process ("cannot allocate memory for thread-local data") when
# it cannot allocate that state then: a call on a thread whose memory is all taken, its own
# malloc arena's included, must still end in a MemoryError.
EXHAUSTED_THREAD_CHILD = """
import sys, threading
import tarnvel_rs
outcome = []
def run():
    filler = [None] * 100000
    count, size = 0, 1 << 24
    while size >= 8 and count < len(filler):
        try:
            filler[count] = bytearray(size)
            count += 1
        except MemoryError:
            size //= 2
    try:
        tarnvel_rs.detect_frames(sys.argv[1])
        outcome.append("cuts")
    except MemoryError:
        outcome.append("memory")
    except Exception as error:
        outcome.append(f"{type(error).__name__} {error}")
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(*outcome)
"""


def test_a_thread_whose_memory_is_all_taken_gets_a_memory_error(hd_clip):
    child = subprocess.run(
        [sys.executable, "-c", EXHAUSTED_THREAD_CHILD, str(hd_clip)],
        capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=dict(os.environ),
        preexec_fn=limited(400 << 20, None),
    )
    assert (child.returncode, child.stdout) == (0, "memory\n"), child.stderr


# Four runs at once on threads of one process (none of them the main thread), two through each
# module, under limits above what loading the libraries takes: each run gives the cuts, all its
# frames and no skipped packet, or ends in an allocation failure reported as such. Memory that
# one thread's allocation could not get must never pass for damage in another's run, nor for a
# shorter stream, nor for a run that decoded pictures against the wrong reference.
# Below about 500 MB glibc may find no memory for a new thread's copy of the thread-local data
# of a library FFmpeg loads (codec and TLS libraries), and aborts the process: a limit below
# what the shared libraries need once every thread has started, on two processors and all.
THREAD_LIMITS_MB = (500, 550, 600, 700)
REPEATS = 5

THREADED_CHILD = """
import sys, threading
import tarnvel, tarnvel_rs
""" + LOADED + """results = [None] * 4
def run(i):
    try:
        if i % 2:
            d = tarnvel.detect(sys.argv[1], native_res=True)
            results[i] = f"cuts {list(d.cut_frames)} frames {d.frame_count} skipped {d.skipped_packets}"
        else:
            results[i] = f"cuts {tarnvel_rs.detect_frames(sys.argv[1], native_res=True)}"
    except MemoryError:
        results[i] = "memory"
    except Exception as error:
        results[i] = f"{type(error).__name__} {error}"
threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("\\n".join(results))
"""


@pytest.mark.parametrize("processors", PROCESSORS)
def test_runs_on_four_threads_are_exact_or_run_out_of_memory(hd_clip, processors):
    exact = {"cuts [0, 15] frames 30 skipped 0", "cuts [0, 15]"}  # the package's, the module's
    seen = set()
    for limit_mb in THREAD_LIMITS_MB:
        for repeat in range(REPEATS):
            child = subprocess.run(
                [sys.executable, "-c", THREADED_CHILD, str(hd_clip)],
                capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=dict(os.environ),
                preexec_fn=limited(limit_mb << 20, processors),
            )
            # A text, which pytest shows whole (a tuple's repr is cut short).
            where = (f"{limit_mb} MB, repeat {repeat}\nstdout:\n{child.stdout}"
                     f"stderr:\n{child.stderr[-2000:]}")
            assert child.returncode == 0, where
            loaded, *results = child.stdout.splitlines()
            assert int(loaded.split()[1]) < (limit_mb << 20) * 3 // 4, where
            assert len(results) == 4 and set(results) <= exact | {"memory"}, where
            seen.update(results)
    assert exact <= seen, seen


@pytest.mark.parametrize("processors", PROCESSORS)
def test_the_tools_parallel_inputs_are_exact_or_run_out_of_memory(hd_clip, tool, processors):
    exact = ([0, 15], 30, None)
    out_of_memory = {"input": str(hd_clip), "error": "internal error: out of memory",
                     "category": "internal"}
    seen = []
    for limit_mb in THREAD_LIMITS_MB:
        for repeat in range(REPEATS):
            child = subprocess.run(
                [str(tool), "--native-res", "-j", "4", "-f", "json", *[str(hd_clip)] * 4],
                capture_output=True, text=True, timeout=CHILD_TIMEOUT,
                preexec_fn=limited(limit_mb << 20, processors),
            )
            where = (f"{limit_mb} MB, repeat {repeat}, exit {child.returncode}\n"
                     f"stdout:\n{child.stdout}stderr:\n{child.stderr[-2000:]}")
            lines = [json.loads(line) for line in child.stdout.splitlines()]
            assert len(lines) == 4, where
            outcomes = [line if "error" in line else
                        (line["cut_frames"], line["frame_count"], line.get("skipped_packets"))
                        for line in lines]
            assert all(got in (exact, out_of_memory) for got in outcomes), where
            assert child.returncode == (14 if out_of_memory in outcomes else 0), where
            seen += outcomes
    assert exact in seen
