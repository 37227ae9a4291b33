"""The module object: its attributes, the functions' signatures, and once-only initialisation."""

import inspect
import json
import subprocess
import sys

import pytest

from module_support import python_env


def test_module_attributes(tarnvel):
    assert tarnvel.__name__ == "tarnvel_rs"
    assert tarnvel.__doc__ == ""
    assert tarnvel.__all__ == ["detect_frames", "detect_pass"]
    assert [name for name in vars(tarnvel) if not name.startswith("__")] == tarnvel.__all__
    assert tarnvel.__file__.endswith("tarnvel_rs.abi3.so")


@pytest.mark.parametrize("function", ["detect_frames", "detect_pass"])
def test_signature_and_docstring(tarnvel, function):
    callable_ = getattr(tarnvel, function)
    signature = inspect.signature(callable_)
    assert str(signature) == "(input, native_res=False, hwdec=None)"
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("input", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("native_res", inspect.Parameter.POSITIONAL_OR_KEYWORD, False),
        ("hwdec", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
    ]
    assert callable_.__text_signature__ == "(input, native_res=False, hwdec=None)"
    assert callable_.__doc__ is None  # the docstring is the signature and nothing more
    assert callable_.__module__ == "tarnvel_rs"


# Runs in a child interpreter so that the sub-interpreter cannot disturb the test process.
SECOND_INIT_SCRIPT = r"""
import json, sys
module_dir, clip, report = sys.argv[1:4]
sys.path.insert(0, module_dir)
import tarnvel_rs
first = tarnvel_rs.detect_frames(clip)

code = f'''
import sys
sys.path.insert(0, {module_dir!r})
try:
    import tarnvel_rs
except ImportError as error:
    outcome = "ImportError: " + str(error)
except BaseException as error:
    outcome = type(error).__name__ + ": " + str(error)
else:
    outcome = "imported"
with open({report!r}, "w") as out:
    out.write(outcome)
'''

try:
    import _testcapi
    run = _testcapi.run_in_subinterp
except (ImportError, AttributeError):
    run = None
if run is None:
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        print(json.dumps({"skip": "neither _testcapi.run_in_subinterp nor _xxsubinterpreters"}))
        sys.exit(0)
    def run(source):
        try:
            interp = interpreters.create(isolated=False)
        except TypeError:
            interp = interpreters.create()
        try:
            interpreters.run_string(interp, source)
        finally:
            interpreters.destroy(interp)

run(code)
with open(report) as result:
    outcome = result.read()
print(json.dumps({"outcome": outcome, "first": first,
                  "after": tarnvel_rs.detect_frames(clip),
                  "same_module": sys.modules["tarnvel_rs"] is tarnvel_rs}))
"""


def test_second_initialisation_raises_import_error(module_dir, cut_clip, tmp_path, tarnvel):
    completed = subprocess.run(
        [sys.executable, "-c", SECOND_INIT_SCRIPT, str(module_dir), str(cut_clip),
         str(tmp_path / "outcome.txt")],
        capture_output=True, text=True, env=python_env(), timeout=120)
    assert completed.returncode == 0, completed.stderr
    report = json.loads(completed.stdout.strip().splitlines()[-1])
    if "skip" in report:
        pytest.skip(report["skip"])
    assert report["outcome"].startswith("ImportError: "), report["outcome"]
    assert "once per interpreter process" in report["outcome"]
    # The first module is untouched by the refused second initialisation.
    assert report["same_module"]
    assert report["after"] == report["first"] == tarnvel.detect_frames(str(cut_clip))
