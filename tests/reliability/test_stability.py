"""Many calls in one process over good and bad inputs: the resident memory stays flat, and a
short run is clean under valgrind's memcheck."""

import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from reliability_support import REPO_ROOT, foreign_tool_env, run_python, under_sanitizer

WARM_UP_ROUNDS = 10
MEASURED_ROUNDS = 60
# Allowed growth of the resident set over the measured rounds (480 calls). A run keeps its
# decoder, frames, pictures and records only for the call; losing any of them per call, even
# one reduced picture per call at native resolution, grows the process by more than this.
RSS_GROWTH_BOUND_KIB = 2 * 1024

STABILITY = """
import json, sys
import tarnvel_rs

good, native, broken, damaged = sys.argv[1:5]
page_kib = __import__("os").sysconf("SC_PAGE_SIZE") // 1024


def rss_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * page_kib


def one_round():
    tarnvel_rs.detect_frames(good)
    tarnvel_rs.detect_pass(good, True)
    tarnvel_rs.detect_frames(native, native_res=True)
    tarnvel_rs.detect_pass(damaged)
    for bad, hwdec in ((broken, None), (good + ".missing", None), (good, "nosuchdevice"),
                       (good, "cuda")):
        try:
            tarnvel_rs.detect_frames(bad, hwdec=hwdec)
        except RuntimeError:
            pass


for _ in range(int(sys.argv[5])):
    one_round()
samples = [rss_kib()]
for i in range(int(sys.argv[6])):
    one_round()
    if i % 10 == 9:
        samples.append(rss_kib())
print(json.dumps(samples))
"""


@pytest.mark.skipif(not Path("/proc/self/statm").exists(), reason="needs /proc/self/statm")
@pytest.mark.skipif(under_sanitizer(), reason="the sanitizers' quarantine holds freed memory")
def test_resident_memory_stays_flat_over_many_calls(media):
    args = (media["good"], media["native"], media["random"], media["overwritten"],
            WARM_UP_ROUNDS, MEASURED_ROUNDS)
    child = run_python(STABILITY, args=args, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    samples = json.loads(child.stdout)
    growth = samples[-1] - samples[0]
    print(f"resident KiB after warm-up {samples[0]}, then every 80 calls: {samples[1:]}; "
          f"growth {growth} KiB over {MEASURED_ROUNDS * 8} calls")
    assert growth < RSS_GROWTH_BOUND_KIB, samples


SHORT_RUN = """
import sys
import tarnvel_rs
good, native, broken = sys.argv[1:4]
tarnvel_rs.detect_frames(good)
tarnvel_rs.detect_pass(native, native_res=True)
for bad, hwdec in ((broken, None), (good + ".missing", None), (good, "nosuchdevice")):
    try:
        tarnvel_rs.detect_frames(bad, hwdec=hwdec)
    except RuntimeError:
        pass
"""


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
@pytest.mark.skipif(under_sanitizer(), reason="valgrind cannot run sanitized code")
def test_short_run_is_clean_under_memcheck(media, tmp_path):
    script = tmp_path / "short_run.py"
    script.write_text(SHORT_RUN)
    env = foreign_tool_env()
    env["PYTHONMALLOC"] = "malloc"  # let memcheck see every Python allocation as well
    command = [
        "valgrind", "--tool=memcheck", "--error-exitcode=97", "--leak-check=full",
        "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
        f"--suppressions={REPO_ROOT / 'tests/valgrind.supp'}", "--num-callers=30",
        sys.executable, str(script), str(media["good"]), str(media["native"]),
        str(media["random"]),
    ]
    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
    summary = [line for line in run.stderr.splitlines() if "ERROR SUMMARY" in line]
    print(summary)
    assert run.returncode == 0, run.stderr[-6000:]
