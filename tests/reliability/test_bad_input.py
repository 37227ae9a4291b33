"""Whatever a disk or a network holds: every bad input ends the call with its exception and
message category, the same way every time, and the interpreter carries on."""

import pytest

OPEN_FAILED = "input/output error: failed to open input: "


def open_failure(path):
    return RuntimeError, OPEN_FAILED + str(path)


# name -> (arguments built from the media files, expected exception type, expected text or None)
# An expected text of None means: the exception type alone is specified.
BAD_INPUTS = {
    "missing path": (lambda m: (str(m["good"].with_name("no such file.mp4")),), None, None),
    "empty path": (lambda m: ("",), None, None),
    "directory": (lambda m: (str(m["directory"]),), None, None),
    "endless zeros": (lambda m: ("/dev/zero",), None, None),
    "empty file": (lambda m: (str(m["empty"]),), None, None),
    "random bytes": (lambda m: (str(m["random"]),), None, None),
    "text named .mp4": (lambda m: (str(m["text"]),), None, None),
    "NUL in path": (lambda m: (str(m["good"]) + "\0.txt",), None, None),
    "unknown protocol": (lambda m: ("nosuchprotocol://example/clip.mp4",), None, None),
    "lone surrogate in path": (lambda m: (str(m["good"]) + "\udc80",), UnicodeEncodeError, None),
    "lone surrogate in hwdec": (lambda m: (str(m["good"]), False, "cu\ud800da"), UnicodeEncodeError,
                                None),
    "NUL in hwdec": (lambda m: (str(m["good"]), False, "cuda\0"), RuntimeError,
                     "configuration error: invalid --hwdec value"),
    "unknown hwdec": (lambda m: (str(m["good"]), False, "nosuchdevice"), RuntimeError,
                      "configuration error: unknown --hwdec: nosuchdevice"),
    "hwdec device absent": (lambda m: (str(m["good"]), False, "cuda"), RuntimeError,
                            "unsupported operation: failed to enable hardware decoding (--hwdec cuda)"),
    "audio only": (lambda m: (str(m["audio_only"]),), RuntimeError,
                   "unsupported operation: no video stream found"),
}


@pytest.mark.parametrize("case", BAD_INPUTS, ids=list(BAD_INPUTS))
@pytest.mark.parametrize("function", ["detect_frames", "detect_pass"])
def test_bad_input_raises_its_category(tarnvel, media, case, function):
    make_args, expected_type, expected_text = BAD_INPUTS[case]
    args = make_args(media)
    if expected_type is None:
        expected_type, expected_text = open_failure(args[0])
    call = getattr(tarnvel, function)
    outcomes = []
    for _ in range(2):
        with pytest.raises(Exception) as caught:
            call(*args)
        assert type(caught.value) is expected_type, repr(caught.value)
        outcomes.append(str(caught.value))
    if expected_text is not None:
        assert outcomes[0] == expected_text
    assert outcomes[0] == outcomes[1]


def test_interpreter_carries_on_after_bad_inputs(tarnvel, media):
    for make_args, _, _ in BAD_INPUTS.values():
        with pytest.raises((RuntimeError, UnicodeError)):
            tarnvel.detect_frames(*make_args(media))
    cuts = tarnvel.detect_frames(str(media["good"]))
    assert cuts[0] == 0 and 25 in cuts
