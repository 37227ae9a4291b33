"""Helpers shared by the module's tests (conftest.py holds the fixtures)."""

import os
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]


def python_env(*extra_paths):
    """An environment for a child interpreter that sees only the given module paths."""
    env = dict(os.environ)
    env.pop("PYTHONHOME", None)
    env["PYTHONPATH"] = os.pathsep.join(str(p) for p in extra_paths)
    env["PYTHONNOUSERSITE"] = "1"
    return env
