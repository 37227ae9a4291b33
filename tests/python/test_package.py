"""The package tarnvel: its results against tarnvel_rs and the tool on every clip, its
arguments, progress, errors, and the one native core it shares with tarnvel_rs."""

import enum
import fractions
import json
import math
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time

import pytest

from media_support import ffmpeg as run_ffmpeg
from module_support import CLIPS, python_env, tool_output


def pass_flags(text):
    """The per-frame flags a pass text gives: one line per frame, 'i' for a keyframe."""
    lines = [line for line in text.splitlines() if line and not line.startswith("#")]
    return [line.split()[0] == "i" for line in lines]


@pytest.mark.parametrize("native_res", [False, True], ids=["default", "native"])
@pytest.mark.parametrize("clip", CLIPS)
def test_results_equal_tarnvel_rs(package, tarnvel, request, clip, native_res):
    path = request.getfixturevalue(clip)
    detection = package.detect(path, native_res=native_res)
    assert list(detection.cut_frames) == tarnvel.detect_frames(str(path), native_res=native_res)
    pass_text = tarnvel.detect_pass(str(path), native_res=native_res)
    assert detection.render("pass").decode() == pass_text
    assert list(detection.decisions) == pass_flags(pass_text)
    assert detection.frame_count == len(detection.decisions)
    assert detection.skipped_packets == 0


def outcome_of(call):
    """What a call gives: its cuts and pass text, or the text of the error it raised."""
    try:
        return call()
    except RuntimeError as error:
        return str(error)


# A strict run of the package makes the settings tarnvel_rs makes. Not a frameless stream: the
# package fails it, tarnvel_rs gives the cut 0 alone.
@pytest.mark.parametrize("clip", CLIPS + ["damaged_clip", "audio_only", "missing"])
def test_strict_runs_are_tarnvel_rs_runs(package, tarnvel, request, tmp_path, clip):
    path = tmp_path / "missing.mkv" if clip == "missing" else request.getfixturevalue(clip)

    def package_run():
        detection = package.detect(path, strict=True)
        return list(detection.cut_frames), detection.render("pass").decode()

    def module_run():
        return tarnvel.detect_frames(str(path)), tarnvel.detect_pass(str(path))

    assert outcome_of(package_run) == outcome_of(module_run)


@pytest.mark.parametrize("clip", CLIPS)
def test_render_gives_the_tools_bytes_for_every_format(package, tool, request, clip):
    path = request.getfixturevalue(clip)
    detection = package.detect(path)
    assert package.FORMATS  # the table the tool's --format reads
    for format in package.FORMATS:
        status, stdout, stderr = tool_output(tool, path, format)
        if status == 0:
            assert detection.render(format) == stdout, format
        else:
            with pytest.raises(package.DetectionError) as raised:
                detection.render(format)
            assert str(raised.value).encode() in stderr, format


def test_times_and_rate_are_the_json_formats(package, tool, variable_rate_clip, cut_clip):
    for path in (variable_rate_clip, cut_clip):
        detection = package.detect(path)
        shown = json.loads(tool_output(tool, path, "json")[1])
        assert list(detection.cut_times) == shown["cut_times"]
        assert list(detection.cut_frames) == shown["cut_frames"]
    cuts = package.detect(cut_clip)
    assert cuts.frame_rate == fractions.Fraction(25, 1)
    assert isinstance(cuts.frame_rate, fractions.Fraction)
    assert cuts.cut_times == (0.0, 1.0, 2.0)
    assert cuts.frame_count == 75


def test_frameless_stream(package, frameless_clip):
    # A run that delivers no frame at all fails here, where tarnvel_rs gives the cut list [0].
    with pytest.raises(package.DetectionError) as caught:
        package.detect(frameless_clip)
    assert caught.value.category is package.ErrorCategory.DECODE
    assert str(caught.value) == "decode error: no frame could be decoded"


class Named(os.PathLike):
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value

    def __repr__(self):  # test ids are the same in every process that collects them
        return f"Named({self.value!r})"


def test_path_forms_and_the_input_name(package, cut_clip, tool):
    text = str(cut_clip)
    expected = package.detect(text)
    for given in (cut_clip, Named(text)):
        detection = package.detect(given)
        assert detection.cut_frames == expected.cut_frames
        assert detection.render("json") == expected.render("json")
    # The input's name in the outputs is os.fspath of the path, as the tool prints its argument.
    relative = os.path.relpath(text)
    shown = tool_output(tool, relative, "json")[1]
    assert package.detect(pathlib.Path(relative)).render("json") == shown


@pytest.mark.parametrize("arguments, error", [
    ((b"clip.mkv",), TypeError),
    ((Named(b"clip.mkv"),), TypeError),
    ((3,), TypeError),
    (("a\0b",), ValueError),
    (("x", {"native_res": 1}), TypeError),
    (("x", {"strict": None}), TypeError),
    (("x", {"hwdec": b"vaapi"}), TypeError),
    (("x", {"progress": 5}), TypeError),
    (("x", {"timeout": "3"}), TypeError),
    (("x", {"timeout": True}), TypeError),
    (("x", {"timeout": 0}), ValueError),
    (("x", {"timeout": -1.5}), ValueError),
    (("x", {"timeout": math.nan}), ValueError),
    (("x", {"timeout": math.inf}), ValueError),
], ids=lambda value: repr(value)[:40])
def test_bad_arguments(package, arguments, error):
    positional = arguments[:1]
    keywords = arguments[1] if len(arguments) > 1 else {}
    with pytest.raises(error):
        package.detect(*positional, **keywords)


def test_options_are_keywords_only(package, cut_clip):
    with pytest.raises(TypeError):
        package.detect(cut_clip, True)


def test_render_refuses_unknown_formats(package, cut_clip):
    detection = package.detect(cut_clip)
    with pytest.raises(ValueError, match="unknown format 'xml'"):
        detection.render("xml")
    with pytest.raises(TypeError):
        detection.render(b"json")


@pytest.mark.parametrize("path, hwdec, category", [
    ("{missing}", None, "INPUT_OUTPUT"),
    ("{clip}", "no-such-device", "CONFIGURATION"),
    ("{audio}", None, "UNSUPPORTED"),
])
def test_errors_carry_the_category_and_tarnvel_rs_text(package, tarnvel, cut_clip, audio_only,
                                                       tmp_path, path, hwdec, category):
    path = path.format(missing=tmp_path / "missing.mkv", clip=cut_clip, audio=audio_only)
    with pytest.raises(RuntimeError) as expected:
        tarnvel.detect_frames(path, hwdec=hwdec)
    with pytest.raises(package.DetectionError) as raised:
        package.detect(path, hwdec=hwdec)
    error = raised.value
    assert isinstance(error, RuntimeError)
    assert error.category is package.ErrorCategory[category]
    assert str(error) == str(expected.value)
    assert str(error).endswith(error.message) and str(error) != error.message
    assert type(error.category).__mro__[1] is enum.Enum


def test_error_categories_are_the_tools_json_names(package, tool, tmp_path):
    missing = tmp_path / "missing.mkv"
    shown = json.loads(tool_output(tool, missing, "json")[1])
    with pytest.raises(package.DetectionError) as raised:
        package.detect(missing)
    assert raised.value.category.value == shown["category"]
    assert [c.value for c in package.ErrorCategory] == [
        "configuration", "input_output", "decode", "unsupported", "internal"]


def test_timeout_bounds_a_read_as_the_tools_does(package, tool):
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)  # connections are taken, and never sent a byte
        url = "tcp://127.0.0.1:%d" % server.getsockname()[1]
        with pytest.raises(package.DetectionError) as raised:
            package.detect(url, timeout=0.5)
        status, _, shown = tool_output(tool, url, "cuts", "--timeout", "0.5")
    assert str(raised.value) == "input/output error: failed to open input: " + url
    assert status != 0 and shown.decode().startswith(str(raised.value))


class TestProgress:
    def test_calls_end_with_the_frame_count(self, package, cut_clip):
        calls = []
        caller = threading.get_ident()

        def progress(done, expected):
            calls.append((done, expected, threading.get_ident()))

        detection = package.detect(cut_clip, progress=progress)
        assert calls, "no progress call"
        assert all(ident == caller for *_, ident in calls)
        done = [call[0] for call in calls]
        assert done == sorted(done) and done[-1] == detection.frame_count
        # The clip is short: the first report and the closing one.
        assert len(calls) <= 3

    def test_expected_frames_are_the_streams_count_or_none(self, package, h264_clip,
                                                           variable_rate_clip):
        for path, counted in ((h264_clip, True), (variable_rate_clip, False)):
            calls = []
            package.detect(path, progress=lambda done, expected: calls.append(expected))
            detection = package.detect(path)
            assert set(calls) == ({detection.frame_count} if counted else {None}), path

    def test_an_exception_ends_the_run_and_propagates(self, package, tarnvel, cut_clip):
        class Stop(Exception):
            pass

        stop = Stop("enough")

        def progress(done, expected):
            raise stop

        with pytest.raises(Stop) as raised:
            package.detect(cut_clip, progress=progress)
        assert raised.value is stop
        # Everything was released: the next runs of both modules go on as usual.
        assert list(package.detect(cut_clip).cut_frames) == tarnvel.detect_frames(str(cut_clip))

    def test_the_closing_call_may_raise_too(self, package, cut_clip):
        def progress(done, expected):
            if done == 75:
                raise KeyError(done)

        with pytest.raises(KeyError):
            package.detect(cut_clip, progress=progress)

    def test_calls_are_spaced(self, package, media_dir):
        path = media_dir / "long.mkv"
        run_ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "40",
                   "-c:v", "mpeg4", str(path))
        stamps = []
        package.detect(path, progress=lambda done, _: stamps.append((time.monotonic(), done)))
        assert stamps[-1][1] == 1000
        gaps = [later[0] - earlier[0] for earlier, later in zip(stamps[:-2], stamps[1:-1])]
        assert all(gap >= 0.25 for gap in gaps), gaps


def test_version_is_the_builds(package, package_version, tarnvel):
    assert package.__version__ == package_version


def test_type_hints_are_shipped(module_dir):
    folder = module_dir / "tarnvel"
    assert (folder / "py.typed").is_file()
    assert "def detect(" in (folder / "_native.pyi").read_text()


# Both modules in one process: one core, so one log-level guard and one run turn. A thread
# keeps calling one module while the main thread calls the other; the caller's FFmpeg level,
# read and set through libavutil itself, is back whatever the interleaving.
OVERLAP_SCRIPT = r"""
import ctypes, ctypes.util, sys, threading
clip = sys.argv[1]
avutil = ctypes.CDLL(ctypes.util.find_library("avutil"))
avutil.av_log_set_level(32)
import tarnvel, tarnvel_rs
failures = []
def other():
    try:
        for _ in range(6):
            tarnvel_rs.detect_frames(clip)
    except Exception as error:
        failures.append(error)
thread = threading.Thread(target=other)
thread.start()
for _ in range(6):
    tarnvel.detect(clip)
thread.join()
print(avutil.av_log_get_level(), len(failures))
"""


def test_overlapping_calls_of_both_modules_restore_the_log_level(module_dir, cut_clip):
    completed = subprocess.run([sys.executable, "-c", OVERLAP_SCRIPT, str(cut_clip)],
                               capture_output=True, text=True, timeout=300,
                               env=python_env(module_dir))
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == ["32", "0"]


CORE_SCRIPT = r"""
import sys
import tarnvel, tarnvel_rs
with open("/proc/self/maps") as maps:
    cores = {line.split()[-1] for line in maps if "libtarnvel_core" in line}
print(len(cores))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/maps")
def test_one_core_is_loaded_for_both_modules(module_dir):
    completed = subprocess.run([sys.executable, "-c", CORE_SCRIPT], capture_output=True,
                               text=True, timeout=60, env=python_env(module_dir))
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.split() == ["1"]
