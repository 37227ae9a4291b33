"""Installation: the abi3 modules in every CPython found here, the wheel, pip (module, package
and tool, from the source tree into fresh environments) and CMake."""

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
# The tests that build the project from the source tree themselves, against the system's FFmpeg,
# whatever build the suite is given: scripts/test_suites.sh runs them in one stage only.
source_build = pytest.mark.source_build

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
import inspect, json, pathlib, sys
expected_dir, clip, missing = sys.argv[1:4]
import tarnvel_rs
import tarnvel
detection = tarnvel.detect(pathlib.Path(clip))
package = {
    "file": tarnvel.__file__,
    "version": tarnvel.__version__,
    "cut_frames": detection.cut_frames,
    "pass": detection.render("pass").decode(),
}
try:
    tarnvel.detect(missing)
except tarnvel.DetectionError as error:
    package["error"] = [error.category.name, str(error)]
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
    "package": package,
}))
"""


@pytest.fixture(scope="session")
def expected_report(tarnvel, cut_clip, tmp_path_factory, package_version):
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
        "version": package_version,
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
    # The package beside the module, on the same core: the same cuts, decisions and failure.
    package = report["package"]
    assert Path(package["file"]).resolve().parent == Path(module_dir).resolve() / "tarnvel"
    assert package["version"] == expected_report["version"]
    assert package["cut_frames"] == expected_report["frames"]
    assert package["pass"] == expected_report["pass"]
    shown = expected_report["errors"]["run"][len("RuntimeError: "):]
    assert package["error"] == ["INPUT_OUTPUT", shown]
    return report


@pytest.mark.parametrize("interpreter", interpreter_params(include_own=False))
def test_built_module_works_in_other_cpythons(interpreter, module_dir, cut_clip, expected_report):
    check_module(interpreter, module_dir, cut_clip, expected_report)


def pip(interpreter, *args, timeout=1800, env=None):
    return subprocess.run([interpreter, "-m", "pip", "--disable-pip-version-check",
                           "--no-input", *args], capture_output=True, text=True, timeout=timeout,
                          env=env)


def build_tools_env():
    """The environment for compilers and build tools: without the sanitizer runtimes that the
    sanitizer stage preloads for the module, which are not meant for them (GNU make, for one,
    trips a string check)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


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


@source_build
def test_wheel_is_one_stable_abi_wheel_with_the_package_and_the_tool(wheel, package_version):
    name = rf"tarnvel_rs-{re.escape(package_version)}-cp38-abi3-[a-z0-9_]+\.whl"
    assert re.fullmatch(name, wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as archive:
        payload = {i.filename: i.external_attr >> 16 for i in archive.infolist()
                   if ".dist-info/" not in i.filename}
        entry_points = archive.read(f"tarnvel_rs-{package_version}.dist-info/entry_points.txt")
    # The command pip makes of the entry point starts the program in the package; the core
    # sits in the wheel's .libs folder, where `auditwheel repair` grafts FFmpeg beside it.
    assert "tarnvel = _tarnvel_command:main" in entry_points.decode()
    tool = "_tarnvel_command.py"
    package = ["tarnvel/" + name for name in ("__init__.py", "_native.abi3.so", "_native.pyi",
                                              "_version.py", "py.typed", "bin/tarnvel")]
    module = ["tarnvel_rs.libs/libtarnvel_core.so", "tarnvel_rs.abi3.so",
              "tarnvel_rs-stubs/__init__.pyi"]
    assert sorted(payload) == sorted([tool, *module, *package])
    assert payload["tarnvel/bin/tarnvel"] & 0o111 == 0o111


@source_build
def test_wheel_metadata_names_the_licence_and_carries_its_text(wheel, package_version):
    info = f"tarnvel_rs-{package_version}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        metadata = archive.read(f"{info}/METADATA").decode()
        licence = archive.read(f"{info}/licenses/LICENSE").decode()
    headers = metadata.split("\n\n", 1)[0].splitlines()
    assert "License-Expression: MIT" in headers
    assert "License-File: LICENSE" in headers
    assert licence == (REPO_ROOT / "LICENSE").read_text()
    assert licence.startswith("MIT License\n\nCopyright (c) 2026 the tarnvel_rs developers\n")


def exported_symbols(library):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listed = subprocess.run([nm, "-D", "--defined-only", str(library)], capture_output=True,
                            text=True, check=True)
    return [line.split()[-1] for line in listed.stdout.splitlines() if line.strip()]


def test_modules_export_their_init_functions_alone(module_dir):
    assert exported_symbols(module_dir / "tarnvel_rs.abi3.so") == ["PyInit_tarnvel_rs"]
    assert exported_symbols(module_dir / "tarnvel" / "_native.abi3.so") == ["PyInit__native"]


def run_paths(library):
    dynamic = subprocess.run(["readelf", "-d", str(library)], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)


def test_modules_find_the_one_core_beside_tarnvel_rs(module_dir):
    """Both modules load the same core library, found relative to themselves wherever they
    are installed, never through a path of the build."""
    if shutil.which("readelf") is None:
        pytest.skip("readelf (binutils) is not installed")
    assert run_paths(module_dir / "tarnvel_rs.abi3.so") == ["$ORIGIN"]
    assert run_paths(module_dir / "tarnvel" / "_native.abi3.so") == ["$ORIGIN/.."]


@source_build
@pytest.mark.parametrize("interpreter", interpreter_params(include_own=True))
def test_wheel_installs_and_works(interpreter, wheel, tmp_path, cut_clip, expected_report):
    if pip(interpreter, "--version", timeout=60).returncode != 0:
        pytest.skip(f"{interpreter} has no pip")
    target = tmp_path / "site"
    installed = pip(interpreter, "install", "--no-deps", "--no-index", "--target", str(target),
                    str(wheel), timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    check_module(interpreter, target, cut_clip, expected_report)


def check_tool(tool, cut_clip, expected_report, package_version, env=None):
    """The installed tool answers as the module does, run as `tarnvel` by the given PATH."""
    env = dict(env if env is not None else os.environ)
    version = subprocess.run([str(tool), "--version"], capture_output=True, text=True, env=env,
                             timeout=60)
    assert version.returncode == 0, version.stderr
    assert version.stdout == f"tarnvel {package_version}\n"
    env["PATH"] = os.pathsep.join([str(Path(tool).parent), env.get("PATH", "")])
    cuts = subprocess.run(["tarnvel", str(cut_clip)], capture_output=True, text=True, env=env,
                          timeout=300)
    assert cuts.returncode == 0, cuts.stderr
    assert cuts.stdout == "".join(f"{frame}\n" for frame in expected_report["frames"])


@source_build
def test_pip_install_from_the_source_tree(tmp_path, cut_clip, expected_report, package_version):
    target = tmp_path / "site"
    installed = pip(sys.executable, "install", "--no-deps", "--no-build-isolation", "--target",
                    str(target), str(REPO_ROOT))
    assert installed.returncode == 0, installed.stdout[-4000:] + installed.stderr[-4000:]
    check_module(sys.executable, target, cut_clip, expected_report)
    # As for any package installed with --target, Python finds it (and the command's starter)
    # through PYTHONPATH.
    env = dict(os.environ, PYTHONPATH=str(target))
    check_tool(target / "bin" / "tarnvel", cut_clip, expected_report, package_version, env)


# Source builds a user makes: `pip install .` into a fresh environment of each of these, with
# pip fetching the build tools as usual.
SOURCE_BUILD_VERSIONS = [(3, 8), (3, 13)]
INDEX_UNREACHABLE = re.compile(r"No matching distribution found for scikit[-_]build[-_]core|"
                               r"Failed to establish a new connection|Temporary failure in name "
                               r"resolution|Network is unreachable", re.I)


@source_build
@pytest.mark.parametrize("version", SOURCE_BUILD_VERSIONS, ids=lambda v: "%d.%d" % v)
def test_source_build_into_a_fresh_environment(version, tmp_path, cut_clip, expected_report,
                                                package_version):
    interpreter = CPYTHONS.get(version)
    if interpreter is None:
        pytest.skip("CPython %d.%d is not on PATH or under pyenv" % version)
    venv = tmp_path / "venv"
    made = subprocess.run([interpreter, "-m", "venv", str(venv)], capture_output=True,
                          text=True, timeout=300, env=python_env())
    if made.returncode != 0:
        pytest.skip(f"{interpreter} cannot make a virtual environment: {made.stderr[-500:]}")
    python = venv / "bin" / "python"
    # One CMake build directory per interpreter, kept between runs, so a rerun is incremental
    # and the interpreters never share one.
    build = REPO_ROOT / "build" / ("pip-%d.%d" % version)
    installed = pip(str(python), "install", "--config-settings", f"build-dir={build}",
                    str(REPO_ROOT), env=build_tools_env())
    output = installed.stdout[-4000:] + installed.stderr[-4000:]
    if installed.returncode != 0 and INDEX_UNREACHABLE.search(output):
        pytest.skip("pip cannot fetch the build tools from the package index: " + output[-300:])
    assert installed.returncode == 0, output

    env = python_env()
    env.pop("PYTHONPATH")
    site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                          capture_output=True, text=True, check=True, env=env).stdout.strip()
    check_module(str(python), site, cut_clip, expected_report, env=env)
    assert exported_symbols(Path(site) / "tarnvel_rs.abi3.so") == ["PyInit_tarnvel_rs"]
    check_tool(venv / "bin" / "tarnvel", cut_clip, expected_report, package_version, env=env)


def test_missing_ffmpeg_names_the_debian_packages(tmp_path):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to build the project"
    hidden = tmp_path / "no-pkgconfig"
    hidden.mkdir()
    env = dict(build_tools_env(), PKG_CONFIG_LIBDIR=str(hidden), PKG_CONFIG_PATH="")
    configured = subprocess.run([cmake, "-S", str(REPO_ROOT), "-B", str(tmp_path / "build"),
                                 "-DTARNVEL_BUILD_MODULE=OFF", "-DTARNVEL_BUILD_TOOLS=OFF"],
                                capture_output=True, text=True, env=env, timeout=120)
    assert configured.returncode != 0
    message = " ".join(configured.stderr.split())
    assert ("the FFmpeg development libraries (libavformat, libavcodec, libavutil, libswscale) "
            "were not found by pkg-config; on Debian or Ubuntu: apt-get install libavformat-dev "
            "libavcodec-dev libavutil-dev libswscale-dev") in message, configured.stderr


def cache_value(build_dir, name):
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    pytest.fail(f"{name} is not in {build_dir}/CMakeCache.txt")


def other_cpython(build_python):
    """A CPython of another minor version than the build's, for a venv whose site-packages
    folder differs from the build interpreter's."""
    own = _describe(build_python)
    return next((path for version, path in CPYTHONS.items() if version != own), None)


def cmake_install(build_dir, prefix, component):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to build the project"
    installed = subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(prefix),
                                "--component", component],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr


@pytest.mark.parametrize("venv_python", ["build", "other"])
def test_cmake_install_into_a_virtual_environment(build_dir, tmp_path, cut_clip, expected_report,
                                                  package_version, venv_python):
    # A fresh environment, of the interpreter the build was configured with or of another
    # version: after the install its python imports the module with no path set up by hand.
    python = cache_value(build_dir, "Python3_EXECUTABLE")
    if venv_python == "other":
        python = other_cpython(python)
        if python is None:
            pytest.skip("no CPython of another minor version on PATH or under pyenv")
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", "--without-pip", str(venv)], check=True, timeout=120)
    for component in ("python_module", "command_line_tool"):
        cmake_install(build_dir, venv, component)
    env = python_env()
    env.pop("PYTHONPATH")
    site = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import sysconfig; print(sysconfig.get_path('platlib'))"],
                          capture_output=True, text=True, check=True, env=env).stdout.strip()
    check_module(str(venv / "bin" / "python"), site, cut_clip, expected_report, env=env)
    check_tool(venv / "bin" / "tarnvel", cut_clip, expected_report, package_version, env=env)
    check_types_found(venv / "bin" / "python", tmp_path)


def check_types_found(python, tmp_path):
    """mypy, told of the environment alone, finds the types of both modules there."""
    use = tmp_path / "use.py"
    use.write_text("from typing import List\nimport tarnvel, tarnvel_rs\n"
                   "frames: List[int] = tarnvel_rs.detect_frames('a.mkv')\n"
                   "data: bytes = tarnvel.detect('a.mkv').render('csv')\n")
    env = python_env()
    env.pop("PYTHONPATH")
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--python-executable", str(python), "--cache-dir", str(tmp_path / "mypy"), str(use)],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_cmake_install_into_a_prefix_without_python(build_dir, tmp_path):
    # The build interpreter's folder, under the prefix.
    cmake_install(build_dir, tmp_path, "python_module")
    python = cache_value(build_dir, "Python3_EXECUTABLE")
    folder = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path("
                             "'platlib', vars={'platbase': '', 'base': ''}).lstrip('/'))"],
                            capture_output=True, text=True, check=True).stdout.strip()
    installed = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*.so"))
    assert installed == [f"{folder}/{name}" for name in
                         ("libtarnvel_core.so", "tarnvel/_native.abi3.so", "tarnvel_rs.abi3.so")]
