"""Runs under a process limit that leaves too few threads for the worker pool or the decoder's
frame threads: detection at native resolution must still give the cuts of an unlimited run with
exit status 0 (the pool runs with the workers it got, the decoder on one thread when its frame
threads cannot start); never an error, never a signal.

The limit (RLIMIT_NPROC) counts every thread of the user and binds only an unprivileged one, so
the children run as 'nobody' on copies of the module, the tool and the clip that this user can
read. The limits tried go from a single thread, through what the decoder's frame threads need, to
what decoder and pool need together, where the pool gets some of its workers or none.
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from media_support import copy_private_libraries
from reliability_support import CHILD_TIMEOUT, ffmpeg, two_scenes

SCENARIO = """
import json, sys
sys.path.insert(0, sys.argv[1])
import tarnvel_rs
try:
    cuts = tarnvel_rs.detect_frames(sys.argv[2], True)
    decisions = tarnvel_rs.detect_pass(sys.argv[2], native_res=True)
    print(json.dumps({"cuts": cuts, "pass": decisions}))
except RuntimeError as error:
    print(json.dumps({"error": str(error)}))
"""


def limits_to_try():
    processors = os.cpu_count() or 1
    decoder_threads = min(processors + 1, 16)  # the decoder library's own choice for "auto"
    full = 1 + decoder_threads + (processors - 1)
    step = max(1, (full - decoder_threads) // 4)
    # Up to five threads in all, frame threads cannot start: the decoder runs on one.
    few = list(range(1, 6))
    return few + [n for n in range(max(6, decoder_threads - 2), full, step)] + [full + 8]


@pytest.fixture(scope="module")
def unprivileged(tarnvel, pytestconfig):
    """A directory 'nobody' can read with the module, the tool (when built) and a clip large
    enough for the pool (640x480: 266 groups of blocks), and an interpreter 'nobody' can run."""
    if (os.cpu_count() or 1) < 2:
        pytest.skip("one logical processor: the worker pool is never used")
    if os.geteuid() != 0:
        pytest.skip("needs root to run children as an unprivileged user (the limit does not "
                    "bind root)")
    for tool in ("setpriv", "prlimit"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} (util-linux) is not installed")
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user 'nobody' to run the children as")

    directory = Path(tempfile.mkdtemp(prefix="tarnvel-limit-"))
    directory.chmod(0o755)
    module_dir = pytestconfig.tarnvel_module_dir
    # The module and the core library it loads from its own folder.
    for name in ("tarnvel_rs.abi3.so", "libtarnvel_core.so"):
        shutil.copy(module_dir / name, directory)
    clip = directory / "native.mkv"
    ffmpeg("-filter_complex", two_scenes("640x480", 0.6), "-c:v", "libx264", "-preset",
           "ultrafast", str(clip))
    tool = module_dir.parents[1] / "tools" / "tarnvel"
    if tool.is_file():
        shutil.copy(tool, directory)
        copy_private_libraries(tool, directory)
    copy_private_libraries(module_dir / "tarnvel_rs.abi3.so", directory)
    for path in directory.iterdir():
        path.chmod(0o755)
    # The test's own interpreter may sit where 'nobody' cannot go (a home directory); the
    # scenario needs nothing but the standard library and the module (stable ABI), so any
    # CPython 3.8+ that 'nobody' can run serves.
    candidates = [os.path.realpath(sys.executable), "/usr/bin/python3", "/usr/local/bin/python3"]
    check = "import sys; assert sys.version_info >= (3, 8)"
    interpreter = next((c for c in candidates
                        if os.path.exists(c) and as_nobody(64, c, "-c", check).returncode == 0),
                       None)
    if interpreter is None:
        shutil.rmtree(directory, ignore_errors=True)
        pytest.skip(f"'nobody' can run none of {candidates}")
    yield directory, clip, interpreter
    shutil.rmtree(directory, ignore_errors=True)


def as_nobody(limit, *command, libraries=None):
    """Runs `command` as 'nobody' under the process limit; the shared libraries copied into
    `libraries` (copy_private_libraries) are found first."""
    env = dict(os.environ)
    if libraries is not None:
        env["LD_LIBRARY_PATH"] = str(libraries)
    return subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "prlimit",
         f"--nproc={limit}", *map(str, command)],
        capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=env)


def check_status(result, what):
    assert result.returncode >= 0, f"{what}: killed by signal {-result.returncode}\n{result.stderr}"


def test_module_under_a_process_limit(tarnvel, unprivileged):
    directory, clip, interpreter = unprivileged
    expected = {"cuts": tarnvel.detect_frames(str(clip), True),
                "pass": tarnvel.detect_pass(str(clip), native_res=True)}
    assert len(expected["cuts"]) >= 2
    script = directory / "scenario.py"
    script.write_text(SCENARIO)
    script.chmod(0o644)
    for limit in limits_to_try():
        result = as_nobody(limit, interpreter, script, directory, clip, libraries=directory)
        check_status(result, f"limit {limit}")
        assert result.returncode == 0, f"limit {limit}: {result.stderr}"
        assert json.loads(result.stdout) == expected, f"limit {limit}: {result.stdout}"


def test_tool_under_a_process_limit(unprivileged):
    directory, clip, _ = unprivileged
    tool = directory / "tarnvel"
    if not tool.is_file():
        pytest.skip("the command-line tool is not built")
    expected = subprocess.run([tool, "-q", "--native-res", clip], capture_output=True, text=True,
                              timeout=CHILD_TIMEOUT, check=True).stdout
    assert len(expected.split()) >= 2
    for limit in limits_to_try():
        result = as_nobody(limit, tool, "-q", "--native-res", clip, libraries=directory)
        check_status(result, f"limit {limit}")
        assert result.returncode == 0, f"limit {limit}: {result.stderr}"
        assert result.stdout == expected, f"limit {limit}"
