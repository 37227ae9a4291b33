"""Installation: the one abi3 module in every CPython found here, the wheel, pip and CMake."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from module_support import REPO_ROOT, python_env

pytestmark = pytest.mark.slow

OLDEST_MINOR = 8


def _describe(interpreter):
    probe = "import platform, sys; print(platform.python_implementation(), *sys.version_info[:2])"
    try:
        completed = subprocess.run([interpreter, "-c", probe], capture_output=True, text=True,
                                   timeout=30, env=python_env())
    except (OSError, subprocess.TimeoutExpired):
        return None
    fields = completed.stdout.split()
    if completed.returncode != 0 or len(fields) != 3 or fields[0] != "CPython":
        return None
    return int(fields[1]), int(fields[2])


def find_cpythons():
    """One interpreter per CPython 3 minor version >= 3.8: python3.X on PATH, then pyenv's."""
    candidates = [shutil.which(f"python3.{minor}") for minor in range(OLDEST_MINOR, 40)]
    roots = {os.environ.get("PYENV_ROOT"), os.path.expanduser("~/.pyenv")}
    for root in sorted(r for r in roots if r):
        candidates += sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "python3")))
    found = {}
    for candidate in filter(None, candidates):
        version = _describe(candidate)
        if version and version[0] == 3 and version[1] >= OLDEST_MINOR:
            found.setdefault(version, candidate)
    return dict(sorted(found.items()))


CPYTHONS = find_cpythons()
OWN_VERSION = tuple(sys.version_info[:2])


def interpreter_params(include_own):
    params = [pytest.param(path, id=f"{major}.{minor}")
              for (major, minor), path in CPYTHONS.items() if include_own or (major, minor) != OWN_VERSION]
    if not params:
        reason = "no other CPython 3 minor version >= 3.8 found on PATH or under pyenv"
        params = [pytest.param(None, id="none-found", marks=pytest.mark.skip(reason=reason))]
    return params


# Run by each interpreter: imports the module from where it was put and reports what it does.
CHECK_SCRIPT = r"""
import inspect, json, sys
expected_dir, clip, missing = sys.argv[1:4]
import tarnvel_rs
errors = {}
for name, call in {"type": lambda: tarnvel_rs.detect_frames(clip, None),
                   "run": lambda: tarnvel_rs.detect_pass(missing)}.items():
    try:
        call()
    except Exception as error:
        errors[name] = type(error).__name__ + ": " + str(error)
print(json.dumps({
    "file": tarnvel_rs.__file__,
    "version": list(sys.version_info[:2]),
    "signature": str(inspect.signature(tarnvel_rs.detect_frames)),
    "frames": tarnvel_rs.detect_frames(clip),
    "pass": tarnvel_rs.detect_pass(clip, native_res=False, hwdec=None),
    "errors": errors,
}))
"""


@pytest.fixture(scope="session")
def expected_report(tarnvel, cut_clip, tmp_path_factory):
    missing = str(tmp_path_factory.mktemp("absent") / "missing.mkv")
    return {
        "signature": "(input, native_res=False, hwdec=None)",
        "frames": tarnvel.detect_frames(str(cut_clip)),
        "pass": tarnvel.detect_pass(str(cut_clip)),
        "errors": {
            "type": "TypeError: argument 'native_res': 'NoneType' object cannot be converted to 'bool'",
            "run": "RuntimeError: input/output error: failed to open input: " + missing,
        },
        "missing": missing,
    }


def check_module(interpreter, module_dir, cut_clip, expected_report, env=None):
    completed = subprocess.run(
        [interpreter, "-c", CHECK_SCRIPT, str(module_dir), str(cut_clip), expected_report["missing"]],
        capture_output=True, text=True, timeout=300, cwd=os.path.dirname(str(cut_clip)),
        env=env if env is not None else python_env(module_dir))
    assert completed.returncode == 0, completed.stderr
    report = json.loads(completed.stdout.strip().splitlines()[-1])
    assert Path(report["file"]).resolve().parent == Path(module_dir).resolve()
    for key in ("signature", "frames", "pass", "errors"):
        assert report[key] == expected_report[key], key
    return report


@pytest.mark.parametrize("interpreter", interpreter_params(include_own=False))
def test_built_module_works_in_other_cpythons(interpreter, module_dir, cut_clip, expected_report):
    check_module(interpreter, module_dir, cut_clip, expected_report)


def pip(interpreter, *args, timeout=1800):
    return subprocess.run([interpreter, "-m", "pip", "--disable-pip-version-check",
                           "--no-input", *args], capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="session")
def wheel(tmp_path_factory):
    """One `pip wheel .` per session; the CMake build behind it is cached in build/wheel."""
    out = tmp_path_factory.mktemp("wheelhouse")
    # No build isolation: the build tools come from this environment, so no index is needed.
    built = pip(sys.executable, "wheel", "--no-deps", "--no-build-isolation", "-w", str(out),
                str(REPO_ROOT))
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]
    wheels = sorted(out.glob("*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_is_one_stable_abi_wheel(wheel):
    assert re.fullmatch(r"tarnvel_rs-0\.1\.2-cp38-abi3-[a-z0-9_]+\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        payload = [n for n in archive.namelist() if ".dist-info/" not in n]
    assert payload == ["tarnvel_rs.abi3.so"]


@pytest.mark.parametrize("interpreter", interpreter_params(include_own=True))
def test_wheel_installs_and_works(interpreter, wheel, tmp_path, cut_clip, expected_report):
    if pip(interpreter, "--version", timeout=60).returncode != 0:
        pytest.skip(f"{interpreter} has no pip")
    target = tmp_path / "site"
    installed = pip(interpreter, "install", "--no-deps", "--no-index", "--target", str(target),
                    str(wheel), timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    check_module(interpreter, target, cut_clip, expected_report)


def test_pip_install_from_the_source_tree(tmp_path, cut_clip, expected_report):
    target = tmp_path / "site"
    installed = pip(sys.executable, "install", "--no-deps", "--no-build-isolation", "--target",
                    str(target), str(REPO_ROOT))
    assert installed.returncode == 0, installed.stdout[-4000:] + installed.stderr[-4000:]
    check_module(sys.executable, target, cut_clip, expected_report)


def cache_value(build_dir, name):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    pytest.fail(f"{name} is not in {build_dir}/CMakeCache.txt")


def test_cmake_install_into_a_virtual_environment(build_dir, tmp_path, cut_clip, expected_report):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to build the project"
    # A fresh environment of the interpreter the build was configured with: after the install
    # its python imports the module with no path set up by hand.
    python = cache_value(build_dir, "Python3_EXECUTABLE")
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", "--without-pip", str(venv)], check=True, timeout=120)
    installed = subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(venv),
                                "--component", "python_module"],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    site = venv / cache_value(build_dir, "TARNVEL_MODULE_INSTALL_DIR")
    env = python_env()
    env.pop("PYTHONPATH")
    check_module(str(venv / "bin" / "python"), site, cut_clip, expected_report, env=env)
