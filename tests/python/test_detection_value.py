"""tarnvel.Detection as a value (immutable, compared by content, picklable into another process
and still rendering there), its scenes and frame times against the tool's csv and timecodes,
and detect_all against detect."""

import concurrent.futures
import copy
import csv
import io
import pickle

import pytest

from module_support import CLIPS, tool_output


def rendered_or_failure(detection, format):
    try:
        return detection.render(format)
    except Exception as error:  # the failure itself is what must survive the round trip
        return type(error), str(error)


@pytest.mark.parametrize("clip", CLIPS)
def test_a_pickled_detection_is_equal_and_renders_every_format_alike(package, request, clip):
    detection = package.detect(request.getfixturevalue(clip))
    restored = pickle.loads(pickle.dumps(detection))
    assert restored == detection and hash(restored) == hash(detection)
    for field in ("cut_frames", "cut_times", "scenes", "frame_times", "frame_rate",
                  "frame_count", "decisions", "skipped_packets", "input"):
        assert getattr(restored, field) == getattr(detection, field), field
    for format in package.FORMATS:
        assert rendered_or_failure(restored, format) == rendered_or_failure(detection, format)


def test_detections_come_back_from_worker_processes(package, cut_clip, noise_clip):
    paths = [str(cut_clip), str(noise_clip)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        detections = list(pool.map(package.detect, paths))
    assert detections == [package.detect(path) for path in paths]
    assert detections[0].render("csv") == package.detect(paths[0]).render("csv")


def test_equality_counts_the_content_and_the_input_name(package, cut_clip, noise_clip):
    first, again = package.detect(cut_clip), package.detect(str(cut_clip))
    assert first == again and len({first, again}) == 1
    assert first != package.detect(noise_clip)
    # Another name for the same file renders another json line, so it is another value.
    assert first != package.detect(f"file:{cut_clip}")
    assert copy.copy(first) is first and copy.deepcopy(first) is first


def test_no_field_can_be_changed(package, cut_clip):
    detection = package.detect(cut_clip)
    before = detection.render("json")
    for field in ("cut_frames", "cut_times", "scenes", "frame_times", "frame_rate",
                  "frame_count", "decisions", "skipped_packets", "input", "_result", "new"):
        with pytest.raises(AttributeError):
            setattr(detection, field, None)
        with pytest.raises(AttributeError):
            delattr(detection, field)
    assert isinstance(detection.cut_frames, tuple) and isinstance(detection.decisions, tuple)
    assert detection.render("json") == before


GOOD_STATE = ((0, 2), (True, False, True), (0, 1, 2), (25, 1), (1, 25), 0, 0, 0)


def altered(index, value):
    state = list(GOOD_STATE)
    state[index] = value
    return tuple(state)


@pytest.mark.parametrize("state", [
    (), GOOD_STATE[:7], [*GOOD_STATE], None,
    altered(0, (0, 3)),            # a cut past the last frame
    altered(0, (1, 2)),            # not starting at 0
    altered(0, (0, 2, 2)),         # not ascending
    altered(0, ()),                # no cut at all
    altered(0, (0, -1)), altered(0, (0, 2**64)), altered(0, (0, True)), altered(0, [0, 2]),
    altered(1, (True, 0, True)),   # not a bool
    altered(2, (0, 1)),            # one timestamp short
    altered(2, (0, 1, 2**63)), altered(2, (0, 1, 2.0)),
    altered(3, (25, 0)), altered(3, (0, 1)), altered(3, (2**31, 1)), altered(3, (25,)),
    altered(4, (1, 0)), altered(4, (-1, 25)), altered(4, None),
    altered(5, 0.5), altered(6, "0"), altered(7, -1), altered(7, None),
], ids=repr)
def test_restoring_refuses_a_state_no_run_made(package, state):
    assert package._restore_detection("x.mkv", GOOD_STATE).cut_frames == (0, 2)
    with pytest.raises(ValueError, match="not the state of a tarnvel.Detection"):
        package._restore_detection("x.mkv", state)


def test_scenes_are_the_csv_rows(package, tool, request):
    for clip in ("cut_clip", "variable_rate_clip", "h264_clip", "one_frame_clip"):
        path = request.getfixturevalue(clip)
        detection = package.detect(path)
        rows = list(csv.DictReader(io.StringIO(tool_output(tool, path, "csv")[1].decode())))
        assert len(detection.scenes) == len(detection.cut_frames) == len(rows), clip
        for scene, row in zip(detection.scenes, rows):
            assert scene == (int(row["first_frame"]), int(row["last_frame"]),
                             float(row["start_time"]), float(row["end_time"])), clip
        assert [scene.first_frame for scene in detection.scenes] == list(detection.cut_frames)
        assert [scene.start_time for scene in detection.scenes] == list(detection.cut_times)


def test_frame_times_are_the_timecodes_lines(package, tool, variable_rate_clip, cut_clip):
    for path in (variable_rate_clip, cut_clip):
        detection = package.detect(path)
        lines = tool_output(tool, path, "timecodes")[1].decode().splitlines()[1:]
        assert len(detection.frame_times) == detection.frame_count == len(lines)
        milliseconds = [round(time * 1e6) / 1000 for time in detection.frame_times]
        assert milliseconds == [float(line) for line in lines]
        assert detection.frame_times[0] == 0.0
        assert all(a < b for a, b in zip(detection.frame_times, detection.frame_times[1:]))


def test_a_frameless_stream_is_a_decode_error_among_the_outcomes(package, frameless_clip):
    [(path, outcome)] = package.detect_all([frameless_clip])
    assert path == frameless_clip and isinstance(outcome, package.DetectionError)
    assert outcome.category is package.ErrorCategory.DECODE


class TestDetectAll:
    @pytest.mark.parametrize("jobs", [None, 1, 3])
    def test_yields_every_outcome_in_input_order(self, package, cut_clip, noise_clip, tmp_path,
                                                 jobs):
        missing = tmp_path / "missing.mkv"
        paths = [cut_clip, missing, str(noise_clip), cut_clip, missing]
        outcomes = list(package.detect_all(iter(paths), jobs=jobs, native_res=True))
        assert [path for path, _ in outcomes] == paths
        for path, outcome in outcomes:
            if path == missing:
                assert isinstance(outcome, package.DetectionError)
                assert outcome.category is package.ErrorCategory.INPUT_OUTPUT
            else:
                assert outcome == package.detect(path, native_res=True)

    @pytest.mark.parametrize("arguments, error", [
        ({"jobs": 0}, ValueError), ({"jobs": 1.5}, TypeError), ({"jobs": True}, TypeError),
        ({"native_res": 1}, TypeError), ({"strict": None}, TypeError),
        ({"hwdec": b"vaapi"}, TypeError), ({"timeout": -1}, ValueError),
    ], ids=repr)
    def test_bad_arguments_raise_before_any_run(self, package, arguments, error):
        def never_read():
            raise AssertionError("the paths were read")
            yield  # noqa: unreachable

        with pytest.raises(error):
            package.detect_all(never_read(), **arguments)

    def test_a_bad_path_raises_where_it_is_yielded(self, package, cut_clip):
        outcomes = package.detect_all([cut_clip, b"bytes.mkv"], jobs=2)
        assert next(outcomes)[1] == package.detect(cut_clip)
        with pytest.raises(TypeError, match="path must be a str"):
            next(outcomes)

    def test_leaving_early_starts_no_more_runs(self, package, cut_clip):
        read = []

        def paths():
            for k in range(100):
                read.append(k)
                yield cut_clip

        outcomes = package.detect_all(paths(), jobs=2)
        next(outcomes)
        outcomes.close()
        assert len(read) <= 5
