"""Argument binding: the TypeError texts, the conversion order, and the accepted forms."""

import pathlib
import sys

import pytest

FUNCTIONS = ("detect_frames", "detect_pass")
MISSING = "/nonexistent/tarnvel/missing.mkv"  # refused arguments must fail before it is opened


class Outer:
    class Inner:
        pass


def fake_numpy_type(name, **members):
    """A stand-in for numpy's boolean scalar type, recognised by its module and name alone."""
    return type(name, (), {"__module__": "numpy", **members})


def raise_value_error(self):
    raise ValueError("refused by __bool__")


# (positional, keywords, exception type, message with {f} for the function name)
TYPE_ERROR_CASES = [
    pytest.param((), {}, "{f}() missing 1 required positional argument: 'input'", id="no-arguments"),
    pytest.param((), {"native_res": True}, "{f}() missing 1 required positional argument: 'input'",
                 id="only-optional-given"),
    pytest.param((MISSING, False, None, 4), {},
                 "{f}() takes from 1 to 3 positional arguments but 4 were given", id="four-positional"),
    pytest.param((MISSING, False, None, 4, 5), {},
                 "{f}() takes from 1 to 3 positional arguments but 5 were given", id="five-positional"),
    pytest.param((MISSING,), {"hw_dec": None}, "{f}() got an unexpected keyword argument 'hw_dec'",
                 id="unknown-keyword"),
    pytest.param((), {"input": MISSING, "Input": MISSING},
                 "{f}() got an unexpected keyword argument 'Input'", id="keyword-case-matters"),
    pytest.param((MISSING,), {"input": MISSING}, "{f}() got multiple values for argument 'input'",
                 id="input-twice"),
    pytest.param((MISSING, False), {"native_res": True},
                 "{f}() got multiple values for argument 'native_res'", id="native-res-twice"),
    pytest.param((MISSING, False, None), {"hwdec": None},
                 "{f}() got multiple values for argument 'hwdec'", id="hwdec-twice"),
    pytest.param((pathlib.PurePosixPath(MISSING),), {},
                 "argument 'input': 'PurePosixPath' object cannot be converted to 'str'",
                 id="path-object-input"),
    pytest.param((MISSING.encode(),), {},
                 "argument 'input': 'bytes' object cannot be converted to 'str'", id="bytes-input"),
    pytest.param((None,), {}, "argument 'input': 'NoneType' object cannot be converted to 'str'",
                 id="none-input"),
    pytest.param((Outer.Inner(),), {},
                 "argument 'input': 'Outer.Inner' object cannot be converted to 'str'",
                 id="qualified-type-name"),
    pytest.param((MISSING, None), {},
                 "argument 'native_res': 'NoneType' object cannot be converted to 'bool'",
                 id="none-native-res"),
    pytest.param((MISSING, 1), {}, "argument 'native_res': 'int' object cannot be converted to 'bool'",
                 id="int-native-res"),
    pytest.param((MISSING,), {"native_res": "yes"},
                 "argument 'native_res': 'str' object cannot be converted to 'bool'",
                 id="str-native-res"),
    pytest.param((MISSING,), {"native_res": type("Truthy", (), {"__bool__": lambda self: True})()},
                 "argument 'native_res': 'Truthy' object cannot be converted to 'bool'",
                 id="non-numpy-object-with-bool"),
    pytest.param((MISSING,), {"native_res": type("bool_", (), {"__module__": "numpyx"})()},
                 "argument 'native_res': 'bool_' object cannot be converted to 'bool'",
                 id="bool_-outside-numpy"),
    pytest.param((MISSING,), {"native_res": fake_numpy_type("bool_")()},
                 "argument 'native_res': object of type 'bool_' does not define a '__bool__' conversion",
                 id="numpy-bool-without-dunder-bool"),
    pytest.param((MISSING,), {"native_res": fake_numpy_type("bool", __bool__=lambda self: 1)()},
                 "argument 'native_res': __bool__ should return bool, returned 'int'",
                 id="numpy-bool-returning-int"),
    pytest.param((MISSING, False, 0), {}, "argument 'hwdec': 'int' object cannot be converted to 'str'",
                 id="int-hwdec"),
    pytest.param((MISSING,), {"hwdec": False},
                 "argument 'hwdec': 'bool' object cannot be converted to 'str'", id="bool-hwdec"),
    # Conversion order: input, then native_res, then hwdec; the first failure is reported.
    pytest.param((1, None, 2), {}, "argument 'input': 'int' object cannot be converted to 'str'",
                 id="input-converted-first"),
    pytest.param((MISSING, None, 2), {},
                 "argument 'native_res': 'NoneType' object cannot be converted to 'bool'",
                 id="native-res-before-hwdec"),
    pytest.param((), {"hwdec": 2, "native_res": None, "input": MISSING},
                 "argument 'native_res': 'NoneType' object cannot be converted to 'bool'",
                 id="order-independent-of-keyword-order"),
]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs, message", TYPE_ERROR_CASES)
def test_bad_arguments_raise_type_error(tarnvel, function, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(tarnvel, function)(*args, **kwargs)
    assert str(caught.value) == message.format(f=function)
    assert type(caught.value) is TypeError


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param(("\udc80.mkv",), {}, id="surrogate-in-input"),
        pytest.param((MISSING,), {"hwdec": "cuda\udcff"}, id="surrogate-in-hwdec"),
    ],
)
def test_unencodable_text_keeps_the_interpreters_error(tarnvel, function, args, kwargs):
    with pytest.raises(UnicodeEncodeError) as caught:
        getattr(tarnvel, function)(*args, **kwargs)
    assert caught.value.encoding == "utf-8"
    assert "argument" not in str(caught.value)


def test_exception_from_numpy_bool_is_passed_on(tarnvel):
    refusing = fake_numpy_type("bool_", __bool__=raise_value_error)()
    with pytest.raises(ValueError, match="refused by __bool__"):
        tarnvel.detect_frames(MISSING, refusing)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_failed_calls_release_their_arguments(tarnvel, function):
    """Every reference taken while binding and converting is dropped again, on every path."""
    call = getattr(tarnvel, function)
    input_text = "".join(["/nonexistent/", "refcount.mkv"])  # a fresh, uninterned object
    hwdec_text = "".join(["no", "such", "device"])
    numpy_false = numpy_like(False)
    not_boolean = object()
    attempts = [
        ((input_text, numpy_false, hwdec_text), {}),  # converted, then fails in the run
        ((input_text,), {"native_res": not_boolean, "hwdec": hwdec_text}),
        ((input_text, False), {"hwdec": hwdec_text, "bogus": numpy_false}),
        ((input_text, numpy_false, hwdec_text, not_boolean), {}),
        ((input_text,), {"input": numpy_false}),
    ]
    watched = (input_text, hwdec_text, numpy_false, not_boolean)
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(50):
        for args, kwargs in attempts:
            with pytest.raises((TypeError, RuntimeError)):
                call(*args, **kwargs)
    assert [sys.getrefcount(obj) for obj in watched] == before


@pytest.fixture(scope="module")
def outcomes(tarnvel, noise_clip):
    """What each native_res value gives on a clip where the two differ."""
    path = str(noise_clip)
    results = {flag: (tarnvel.detect_frames(path, flag), tarnvel.detect_pass(path, flag))
               for flag in (False, True)}
    assert results[False] != results[True], "the clip must tell the two analysis sizes apart"
    return results


def numpy_like(flag):
    return fake_numpy_type("bool_", __bool__=lambda self: flag)()


def accepted_forms(path, flag):
    """Every accepted way of passing `path` with native_res `flag` and no hwdec."""
    text_subclass = type("PathText", (str,), {})
    yield (path, flag), {}
    yield (path, flag, None), {}
    yield (), {"input": path, "native_res": flag}
    yield (path,), {"native_res": flag, "hwdec": None}
    yield (), {"hwdec": None, "native_res": flag, "input": path}
    yield (text_subclass(path), flag), {}
    yield (path, numpy_like(flag)), {}
    if not flag:
        yield (path,), {}
        yield (path,), {"hwdec": None}
        yield (), {"input": path}


@pytest.mark.parametrize("flag", [False, True])
def test_accepted_forms_run_the_same_detection(tarnvel, noise_clip, outcomes, flag):
    for args, kwargs in accepted_forms(str(noise_clip), flag):
        assert (tarnvel.detect_frames(*args, **kwargs),
                tarnvel.detect_pass(*args, **kwargs)) == outcomes[flag], (args, kwargs)


def test_numpy_booleans(tarnvel, noise_clip, outcomes):
    numpy = pytest.importorskip("numpy", reason="numpy is not installed")
    path = str(noise_clip)
    for flag in (False, True):
        assert tarnvel.detect_frames(path, numpy.bool_(flag)) == outcomes[flag][0]
        assert tarnvel.detect_pass(path, native_res=numpy.bool_(flag)) == outcomes[flag][1]
    with pytest.raises(TypeError, match="'ndarray' object cannot be converted to 'bool'"):
        tarnvel.detect_frames(path, numpy.array(True))
    with pytest.raises(TypeError, match="'int64' object cannot be converted to 'bool'"):
        tarnvel.detect_frames(path, numpy.int64(1))
