"""Set-up shared by every Python suite (tests/python, tests/cli, tests/reliability): which build
is under test, found the same way for all of them, and the module and tool from it.

The build directory is ``--build-dir`` or the ``TARNVEL_BUILD_DIR`` environment variable, by
default ``build/release``. Its module goes first on ``sys.path`` here and on ``PYTHONPATH`` for
every child interpreter, so an installed copy is never picked up by mistake.
"""

import os
import re
import sys
from pathlib import Path

import pytest

from media_support import REPO_ROOT


def pytest_addoption(parser):
    parser.addoption(
        "--build-dir",
        default=os.environ.get("TARNVEL_BUILD_DIR", str(REPO_ROOT / "build" / "release")),
        help="CMake build directory: the module in <dir>/src/binding, the tool in <dir>/tools",
    )


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: builds or spawns other interpreters")
    config.addinivalue_line("markers", "source_build: builds the project from the source tree, "
                            "the same whichever build is under test")
    build_dir = Path(config.getoption("--build-dir")).resolve()
    module_dir = build_dir / "src" / "binding"
    if not (module_dir / "tarnvel_rs.abi3.so").is_file():
        raise pytest.UsageError(f"no tarnvel_rs.abi3.so in {module_dir}: build it first")
    sys.path.insert(0, str(module_dir))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(module_dir)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    )
    os.environ["TARNVEL_BUILD_DIR"] = str(build_dir)
    config.tarnvel_build_dir = build_dir
    config.tarnvel_module_dir = module_dir


@pytest.fixture(scope="session")
def build_dir(pytestconfig):
    return pytestconfig.tarnvel_build_dir


@pytest.fixture(scope="session")
def module_dir(pytestconfig):
    return pytestconfig.tarnvel_module_dir


@pytest.fixture(scope="session")
def tarnvel(module_dir):
    """The module under test, imported from the build."""
    import tarnvel_rs

    assert Path(tarnvel_rs.__file__).resolve().parent == module_dir, tarnvel_rs.__file__
    return tarnvel_rs


@pytest.fixture(scope="session")
def tool(build_dir):
    """The tarnvel command of the same build."""
    path = build_dir / "tools" / "tarnvel"
    if not path.exists():
        pytest.fail(f"{path} is missing: build the project first")
    return path


@pytest.fixture(scope="session")
def package_version(build_dir):
    """The package version of the build, from the header CMake generates out of project()."""
    header = (build_dir / "include" / "tarnvel" / "version.h").read_text(encoding="utf-8")
    match = re.search(r'^#define TARNVEL_VERSION "([^"]+)"$', header, re.MULTILINE)
    assert match, header
    return match.group(1)
