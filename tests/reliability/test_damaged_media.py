"""Damaged files that still open. The decoder conceals what it can: a run over concealed damage
succeeds with the frames the decoder delivered, and a damage it cannot get past ends the run with
a decode error. Either way the outcome is the same on every run, and no partial result is ever
returned as success."""

import pytest


def outcome(call, path):
    try:
        return "result", call(str(path))
    except RuntimeError as error:
        return "error", str(error)


@pytest.mark.parametrize("function", ["detect_frames", "detect_pass"])
@pytest.mark.parametrize("name", ["truncated", "overwritten"])
def test_damaged_file_gives_the_same_outcome_every_time(tarnvel, media, name, function):
    call = getattr(tarnvel, function)
    outcomes = {repr(outcome(call, media[name])) for _ in range(6)}
    assert len(outcomes) == 1, outcomes


def test_truncated_media_data_is_a_decode_error(tarnvel, media):
    # The index promises samples beyond the end of the file; the last packet the demuxer can
    # deliver is cut short, and the decoder refuses it.
    with pytest.raises(RuntimeError, match="^decode error: "):
        tarnvel.detect_frames(str(media["truncated"]))


def test_overwritten_bytes_are_concealed(tarnvel, media):
    # 4 KiB of garbage in the middle of an MPEG-2 transport stream: the demuxer drops the broken
    # packets, the decoder conceals the damaged slices, and the cut between the scenes is kept.
    intact = tarnvel.detect_pass(str(media["ts"]))
    damaged = tarnvel.detect_pass(str(media["overwritten"]))
    intact_frames = intact.count("\n") - 3
    damaged_frames = damaged.count("\n") - 3
    assert 0 < intact_frames - damaged_frames < 10
    cuts = tarnvel.detect_frames(str(media["overwritten"]))
    assert cuts[0] == 0 and all(frame < damaged_frames for frame in cuts)
