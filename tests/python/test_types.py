"""The shipped types: mypy --strict holds on the package as built, and the stub of tarnvel_rs
beside the module catches the misuse a caller could make of either module. mypy is one of the
project's development tools (requirements-dev.txt): a missing one fails these tests."""

import subprocess
import sys
import textwrap

import pytest

from module_support import python_env


def run_mypy(module_dir, tmp_path, *command):
    """`python -m <command>` of mypy with the build's modules on its search path:
    (status, output)."""
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.fail("mypy is missing from the project's environment: run scripts/setup.sh")
    env = python_env(module_dir)
    env["MYPYPATH"] = str(module_dir)
    completed = subprocess.run([sys.executable, "-m", *command], capture_output=True, text=True,
                               env=env, cwd=tmp_path, timeout=600)
    return completed.returncode, completed.stdout + completed.stderr


def mypy(module_dir, tmp_path, *arguments):
    return run_mypy(module_dir, tmp_path, "mypy", "--strict", "--cache-dir",
                    str(tmp_path / "cache"), "--no-error-summary", *arguments)


def test_the_type_checkers_categories_are_the_native_ones(module_dir):
    """What mypy reads of ErrorCategory is what the native table makes at run time."""
    import ast

    import tarnvel

    tree = ast.parse((module_dir / "tarnvel" / "__init__.py").read_text(encoding="utf-8"))
    declared = next(node for node in ast.walk(tree)
                    if isinstance(node, ast.ClassDef) and node.name == "ErrorCategory")
    spelled = [(target.id, statement.value.value) for statement in declared.body
               if isinstance(statement, ast.Assign) for target in statement.targets]
    assert spelled == [(member.name, member.value) for member in tarnvel.ErrorCategory]
    assert [value for _, value in spelled] == list(tarnvel._native.error_categories())


def test_the_package_passes_mypy_strict(module_dir, tmp_path):
    status, output = mypy(module_dir, tmp_path, "-p", "tarnvel", "-p", "tarnvel_rs")
    assert status == 0, output


USE = """
    import pathlib
    from fractions import Fraction
    from typing import List, Optional, Tuple
    import tarnvel, tarnvel_rs

    frames: List[int] = tarnvel_rs.detect_frames("a.mkv", True, hwdec=None)
    text: str = tarnvel_rs.detect_pass(input="a.mkv", native_res=False)
    detection = tarnvel.detect(pathlib.Path("a.mkv"), strict=True)
    data: bytes = detection.render("csv")
    rate: Optional[Fraction] = detection.frame_rate
    cuts: Tuple[int, ...] = detection.cut_frames
    start: Optional[float] = detection.scenes[0].start_time
    for path, outcome in tarnvel.detect_all([pathlib.Path("a.mkv")], jobs=2):
        name: pathlib.Path = path
        if isinstance(outcome, tarnvel.Detection):
            times: Tuple[Optional[float], ...] = outcome.frame_times
        else:
            category: tarnvel.ErrorCategory = outcome.category
"""

# One misuse a line; each must be an error on its own line.
MISUSE = """
    import pathlib
    import tarnvel, tarnvel_rs

    tarnvel_rs.detect_frames(pathlib.Path("a.mkv"))
    tarnvel_rs.detect_pass("a.mkv", native_res=1)
    tarnvel_rs.detect_frames("a.mkv", hwdec=b"vaapi")
    tarnvel_rs.detect_frames("a.mkv", strict=True)
    count: str = tarnvel_rs.detect_frames("a.mkv")[0]
    text: str = tarnvel.detect("a.mkv").render("csv")
    tarnvel.detect("a.mkv").cut_frames = (0,)
    tarnvel.detect_all(["a.mkv"], jobs="2")
"""


def test_callers_are_checked_against_the_stubs(module_dir, tmp_path):
    (tmp_path / "use.py").write_text(textwrap.dedent(USE))
    status, output = mypy(module_dir, tmp_path, "use.py")
    assert status == 0, output

    misuse = textwrap.dedent(MISUSE)
    (tmp_path / "misuse.py").write_text(misuse)
    status, output = mypy(module_dir, tmp_path, "misuse.py")
    lines = {int(line.split(":")[1]) for line in output.splitlines() if ": error:" in line}
    expected = {number for number, line in enumerate(misuse.splitlines(), 1)
                if line.startswith(("tarnvel", "count", "text"))}
    assert status == 1 and lines == expected, output


def test_the_stubs_match_the_modules_at_run_time(module_dir, tmp_path):
    """mypy's stubtest: every name, parameter and default of the stubs is the modules' own."""
    status, output = run_mypy(module_dir, tmp_path, "mypy.stubtest", "tarnvel_rs", "tarnvel")
    assert status == 0, output
