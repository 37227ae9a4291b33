"""Helpers shared by the module's tests (conftest.py holds the fixtures)."""

from media_support import REPO_ROOT, python_env  # noqa: F401  (re-exported for the tests)
