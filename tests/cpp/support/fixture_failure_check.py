"""CTest counts a test whose suite's set-up failed as failed, and only a test that skipped itself
as skipped. Runs discovered tests of the build through a CTest run of its own (in a scratch
folder, so the run that started this check keeps its logs) under conditions that break them:

    fixture_failure_check.py <ctest command> <build folder of tests/cpp>
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

# name, tests (a CTest -R pattern), what the environment gets, outcome every test must show
CASES = [
    # MediaInputTest makes its clips in SetUpTestSuite with the ffmpeg command, which fails here.
    ("the clips of a suite cannot be made", r"^MediaInputTest\.", "failing ffmpeg", "Failed"),
    # HardwareFrames skips itself with GTEST_SKIP when no Vulkan device can be created.
    ("a test skips itself", r"^HardwareFrames\.",
     {"VK_ICD_FILENAMES": "/nonexistent.json", "VK_DRIVER_FILES": "/nonexistent.json"},
     "Skipped"),
]


def failing_ffmpeg(folder):
    tool = folder / "ffmpeg"
    tool.write_text("#!/bin/sh\necho 'ffmpeg: made to fail by the test' >&2\nexit 1\n")
    tool.chmod(0o755)
    return {"PATH": f"{folder}{os.pathsep}{os.environ.get('PATH', '')}"}


def run_case(ctest, tests_dir, pattern, environment, scratch):
    (scratch / "CTestTestfile.cmake").write_text(
        f'include("{Path(tests_dir).as_posix()}/CTestTestfile.cmake")\n')
    env = dict(os.environ)
    env.update(failing_ffmpeg(scratch) if environment == "failing ffmpeg" else environment)
    return subprocess.run(
        [ctest, "--test-dir", str(scratch), "-R", pattern, "--timeout", "120"],
        capture_output=True, text=True, env=env, timeout=600,
    )


def problems_of(run, outcome):
    # CTest writes one line per test: "1/3 Test #1: Suite.Name ....***Failed    0.01 sec".
    lines = [line for line in run.stdout.splitlines() if " Test #" in line]
    found = []
    if not lines:
        found.append("no test ran")
    found += [f"not {outcome}: {line}" for line in lines if f"***{outcome}" not in line]
    if (run.returncode != 0) != (outcome == "Failed"):
        found.append(f"ctest exited with {run.returncode}")
    return found


def main(ctest, tests_dir):
    failures = 0
    for name, pattern, environment, outcome in CASES:
        with tempfile.TemporaryDirectory(prefix="tarnvel-fixture-check-") as scratch:
            run = run_case(ctest, tests_dir, pattern, environment, Path(scratch))
        problems = problems_of(run, outcome)
        print(f"{name}: {'ok' if not problems else 'WRONG'}")
        if problems:
            failures += 1
            print("\n".join(problems), run.stdout, run.stderr, sep="\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
