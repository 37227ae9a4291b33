#!/usr/bin/env python3
"""Runs the Windows builds of the C++ test programs under Wine and judges them by what they
report, not by their exit status alone:
    scripts/run_wine_tests.py BUILD_DIR DLL_DIR [-j N]

Wine ends a program that dies of an unhandled exception with status 0 in some versions, and its
first start in a fresh prefix may print service messages: a program passes only when it exits
with 0, its GoogleTest XML report exists and counts at least one test with no failure and no
error, and its output ends with GoogleTest's summary line saying they passed. The commands the
tests use to make clips run on the Linux side (scripts/wine_command_bridge.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ElementTree
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wine_command_bridge  # noqa: E402

# One test program may take this long under Wine before it counts as hung.
PROGRAM_TIMEOUT = 300


def wine_environment(prefix, bridge_dir):
    env = dict(os.environ)
    env["WINEPREFIX"] = str(prefix)
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko installer dialogs on the first start of the prefix.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env["TARNVEL_COMMAND_BRIDGE"] = "Z:" + str(bridge_dir).replace("/", "\\")
    return env


def start_prefix(env):
    """Creates the prefix and lets its services finish starting before any test runs."""
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=600)
    subprocess.run(["wineserver", "--wait"], env=env, capture_output=True, timeout=600)


def judge(program, status, output, report):
    """Empty when the program passed; otherwise why not."""
    if status != 0:
        return f"exit status {status}"
    if not report.is_file():
        return "no XML report (did the program die before writing it?)"
    try:
        suites = ElementTree.parse(report).getroot()
    except ElementTree.ParseError as error:
        return f"unreadable XML report: {error}"
    tests = int(suites.get("tests", "0"))
    failures = int(suites.get("failures", "0"))
    errors = int(suites.get("errors", "0"))
    if tests == 0:
        return "the report counts no test"
    if failures or errors:
        return f"{failures} failures and {errors} errors in the report"
    ran = [case for case in suites.iter("testcase") if case.get("result") != "suppressed"]
    if len(ran) != tests:
        return f"the report lists {len(ran)} test cases but counts {tests}"
    lines = [line for line in output.splitlines() if line.strip()]
    if "[  FAILED  ]" in output or not any(line.startswith("[  PASSED  ]") for line in lines):
        return "no passing GoogleTest summary line in the output"
    return ""


def run_program(program, env, reports):
    report = reports / (program.stem + ".xml")
    xml_arg = "--gtest_output=xml:Z:" + str(report).replace("/", "\\")
    try:
        result = subprocess.run(["wine", str(program), xml_arg], env=env, cwd=program.parent,
                                capture_output=True, text=True, errors="replace",
                                timeout=PROGRAM_TIMEOUT)
        status, output = result.returncode, result.stdout + result.stderr
    except subprocess.TimeoutExpired as expired:
        status, output = "timeout", str(expired.stdout or "")
    return program, judge(program, status, output, report), output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("dll_dir", type=Path, help="directory of the FFmpeg DLLs")
    parser.add_argument("-j", type=int, default=4)
    args = parser.parse_args()

    tests_dir = args.build_dir.resolve() / "tests" / "cpp"
    programs = sorted(tests_dir.glob("*_test.exe"))
    if not programs:
        print(f"run_wine_tests: no test programs in {tests_dir}", file=sys.stderr)
        return 1
    for dll in args.dll_dir.glob("*.dll"):
        shutil.copy(dll, tests_dir)

    prefix = args.build_dir.resolve() / "wine-prefix"
    work = Path(tempfile.mkdtemp(prefix="tarnvel-wine-"))
    bridge_dir, reports = work / "bridge", work / "reports"
    bridge_dir.mkdir()
    reports.mkdir()
    env = wine_environment(prefix, bridge_dir)
    os.environ["WINEPREFIX"] = str(prefix)  # the bridge maps drives through this prefix
    start_prefix(env)
    threading.Thread(target=wine_command_bridge.serve, args=(bridge_dir,), daemon=True).start()

    failed = []
    with ThreadPoolExecutor(max_workers=args.j) as pool:
        for program, fault, output in pool.map(lambda p: run_program(p, env, reports), programs):
            print(f"{'ok  ' if not fault else 'FAIL'} {program.name}" + (f": {fault}" if fault else ""))
            if fault:
                failed.append(program.name)
                print(output[-6000:])
    subprocess.run(["wineserver", "--kill"], env=env, capture_output=True)
    shutil.rmtree(work, ignore_errors=True)
    print(f"run_wine_tests: {len(programs) - len(failed)} of {len(programs)} programs passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
