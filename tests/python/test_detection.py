"""Whole calls on real media: results, the pass text, and the RuntimeError texts."""

import threading
import time

import pytest

FUNCTIONS = ("detect_frames", "detect_pass")
HEADER = "# XviD 2pass stat file (core version tarnvel-rs 0.1.2)\n# Please do not modify this file\n\n"


def frame_lines(pass_text):
    assert pass_text.startswith(HEADER)
    body = pass_text[len(HEADER):]
    assert body == "" or body.endswith("\n")
    return body.splitlines()


def check_pass_text(pass_text, frame_count):
    assert len(pass_text) == 89 + 2 * frame_count
    assert pass_text.count("\n") == frame_count + 3
    assert "\r" not in pass_text and pass_text.isascii()
    lines = frame_lines(pass_text)
    assert len(lines) == frame_count and set(lines) <= {"i", "p"}
    return lines


class TestCutClip:
    """Three scenes of 25 frames each, hard cuts at frames 25 and 50."""

    FRAMES = 75

    @pytest.mark.parametrize("native_res", [False, True])
    def test_cut_list(self, tarnvel, cut_clip, native_res):
        cuts = tarnvel.detect_frames(str(cut_clip), native_res)
        assert type(cuts) is list and all(type(c) is int for c in cuts)
        assert cuts[0] == 0
        assert cuts == sorted(set(cuts)), "ascending, without duplicates"
        assert cuts[-1] < self.FRAMES
        assert {25, 50} <= set(cuts), cuts

    @pytest.mark.parametrize("native_res", [False, True])
    def test_pass_text(self, tarnvel, cut_clip, native_res):
        lines = check_pass_text(tarnvel.detect_pass(str(cut_clip), native_res), self.FRAMES)
        assert lines[0] == "i"
        assert lines[25] == lines[50] == "i"

    def test_both_functions_mark_frame_zero_of_the_same_frames(self, tarnvel, cut_clip):
        cuts = tarnvel.detect_frames(str(cut_clip))
        lines = frame_lines(tarnvel.detect_pass(str(cut_clip)))
        assert cuts[0] == 0 and lines[0] == "i"
        assert all(c < len(lines) for c in cuts)

    def test_repeated_calls_are_identical(self, tarnvel, cut_clip):
        path = str(cut_clip)
        assert len({tuple(tarnvel.detect_frames(path)) for _ in range(3)}) == 1
        assert len({tarnvel.detect_pass(path) for _ in range(3)}) == 1

    def test_results_are_fresh_objects(self, tarnvel, cut_clip):
        first = tarnvel.detect_frames(str(cut_clip))
        first.append(-1)
        assert tarnvel.detect_frames(str(cut_clip))[-1] != -1


@pytest.mark.parametrize(
    "clip, frames",
    [("frameless_clip", 0), ("one_frame_clip", 1)],
)
def test_short_inputs(tarnvel, request, clip, frames):
    path = str(request.getfixturevalue(clip))
    assert tarnvel.detect_frames(path) == [0]
    assert tarnvel.detect_pass(path) == HEADER + "i\n" * frames


@pytest.fixture
def run_failure(tarnvel):
    def fail(function, *args, **kwargs):
        with pytest.raises(RuntimeError) as caught:
            getattr(tarnvel, function)(*args, **kwargs)
        assert type(caught.value) is RuntimeError
        return str(caught.value)

    return fail


@pytest.mark.parametrize("function", FUNCTIONS)
class TestRunFailures:
    def test_missing_file(self, run_failure, function, tmp_path):
        path = str(tmp_path / "Missing Clip.MKV")
        assert run_failure(function, path) == "input/output error: failed to open input: " + path

    def test_missing_file_name_is_kept_exactly(self, run_failure, function, tmp_path):
        # Escaping control characters is for the tool's terminal lines; a caller gets its own
        # string back.
        path = str(tmp_path / "new\nline \x1b]0;title\x07 c1\u0085 back\\slash.mkv")
        assert run_failure(function, path) == "input/output error: failed to open input: " + path

    def test_missing_file_is_reported_before_a_bad_hwdec(self, run_failure, function, tmp_path):
        path = str(tmp_path / "absent.mkv")
        assert (run_failure(function, path, hwdec="nosuchdevice")
                == "input/output error: failed to open input: " + path)

    def test_path_quoting_a_configuration_phrase(self, run_failure, function, tmp_path):
        path = str(tmp_path / "UnKnown --HwDec clip.mkv")
        assert run_failure(function, path) == "configuration error: failed to open input: " + path

    def test_audio_only(self, run_failure, function, audio_only):
        assert run_failure(function, str(audio_only)) == "unsupported operation: no video stream found"

    @pytest.mark.parametrize(
        "hwdec, message",
        [
            ("nosuchdevice", "configuration error: unknown --hwdec: nosuchdevice"),
            ("", "configuration error: unknown --hwdec: "),
            ("cuda\0", "configuration error: invalid --hwdec value"),
            # A real device type that no MPEG-4 decoder configuration offers.
            ("vulkan", "unsupported operation: failed to enable hardware decoding (--hwdec vulkan)"),
        ],
    )
    def test_bad_hwdec(self, run_failure, function, cut_clip, hwdec, message):
        assert run_failure(function, str(cut_clip), False, hwdec) == message

    def test_nul_in_input_never_opens_the_truncated_path(self, run_failure, function, cut_clip):
        # Everything before the NUL names a real clip: a truncating open would succeed.
        run_failure(function, str(cut_clip) + "\0.mkv")


def test_call_lets_other_threads_run(tarnvel, cut_clip):
    """A Python thread that stamps the clock as fast as it can goes on during a call, which
    releases the interpreter lock while it works."""
    stamps = []
    stop = threading.Event()

    def stamp():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    worker = threading.Thread(target=stamp)
    worker.start()
    try:
        time.sleep(0.02)
        started = time.perf_counter()
        cuts = tarnvel.detect_frames(str(cut_clip), True)
        finished = time.perf_counter()
    finally:
        stop.set()
        worker.join()
    assert cuts == [0, 25, 50]
    points = [started, *(s for s in stamps if started < s < finished), finished]
    longest_quiet = max(b - a for a, b in zip(points, points[1:]))
    # Holding the lock throughout, the call would keep the thread quiet for all of its work.
    assert longest_quiet < 0.5 * (finished - started), (longest_quiet, finished - started)
