"""Damaged files that still open. The decoder conceals what it can: a run over concealed damage
succeeds with the frames the decoder delivered, and a damage it cannot get past ends the run with
a decode error. Either way the outcome is the same on every run, and no partial result is ever
returned as success."""

import json
import subprocess

import pytest

from reliability_support import CHILD_TIMEOUT, foreign_tool_env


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


def decodable_frames(path):
    """How many frames ffprobe decodes from the file."""
    probed = subprocess.run(
        ["ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", str(path)],
        check=True, capture_output=True, text=True, env=foreign_tool_env())
    return int(probed.stdout.split()[0])  # a transport stream repeats it for its program


def run_tool(tool, *args):
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=CHILD_TIMEOUT)


# The module fails at the first packet its decoder refuses; the tool, by default, passes over
# refused packets and decodes the rest, and with --strict fails as the module does. The cut
# stream is refused on sending a packet; the truncated file's cut-short packet is refused on a
# later receive.
@pytest.mark.parametrize("name, message", [
    ("cut_gop", "decode error: failed to send packet to decoder"),
    ("truncated", "decode error: failed to receive frame"),
])
def test_the_tool_decodes_past_refused_packets(tarnvel, tool, media, name, message):
    path = media[name]
    with pytest.raises(RuntimeError) as raised:
        tarnvel.detect_pass(str(path))
    assert str(raised.value) == message

    # The same outcome on every run, with the frames the decoder delivered numbered as they came.
    runs = [run_tool(tool, "-f", "pass", path) for _ in range(5)]
    assert {(r.returncode, r.stdout, r.stderr) for r in runs} == {(0, runs[0].stdout, "")}
    frames = runs[0].stdout.count("\n") - 3
    assert frames == decodable_frames(path) > 0
    # The json line says how many packets were refused; the frames are numbered without them.
    summary = json.loads(run_tool(tool, "-f", "json", path).stdout)
    assert summary["frame_count"] == frames
    assert summary["skipped_packets"] > 0
    cuts = run_tool(tool, path)
    assert cuts.returncode == 0
    assert cuts.stdout.startswith("0\n")
    assert all(int(frame) < frames for frame in cuts.stdout.split())

    strict = run_tool(tool, "--strict", "-f", "pass", path)
    assert (strict.returncode, strict.stdout, strict.stderr) == (12, "", message + "\n")


# The package decodes past refused packets as the tool does and counts them as the tool's json
# does; with strict=True it fails as tarnvel_rs does, with the category of the message.
@pytest.mark.parametrize("name, message", [
    ("cut_gop", "decode error: failed to send packet to decoder"),
    ("truncated", "decode error: failed to receive frame"),
])
def test_the_package_counts_refused_packets_as_the_tool(module_dir, tool, media, name, message):
    import tarnvel as package

    path = media[name]
    detection = package.detect(path)
    assert detection.render("pass").decode() == run_tool(tool, "-f", "pass", path).stdout
    shown = json.loads(run_tool(tool, "-f", "json", path).stdout)
    assert detection.skipped_packets == shown["skipped_packets"] > 0
    assert detection.render("json").decode() == run_tool(tool, "-f", "json", path).stdout

    with pytest.raises(package.DetectionError) as raised:
        package.detect(path, strict=True)
    assert str(raised.value) == message
    assert raised.value.category is package.ErrorCategory.DECODE


def randomized_video_payloads(data, video_pid=0x100):
    """A transport stream whose TS and PES headers are intact and whose every byte of video
    payload is random (fixed seed)."""
    import random

    rng = random.Random(1234)
    out = bytearray(data)
    for at in range(0, len(out) - 187, 188):
        packet = out[at : at + 188]
        if packet[0] != 0x47 or ((packet[1] & 0x1F) << 8 | packet[2]) != video_pid:
            continue
        start = 4
        if packet[3] & 0x20:  # an adaptation field first
            start += 1 + packet[4]
        if packet[3] & 0x10 == 0 or start >= 188:
            continue
        if packet[1] & 0x40 and packet[start : start + 3] == b"\x00\x00\x01":
            start += 9 + packet[start + 8]  # the PES header
        out[at + start : at + 188] = bytes(rng.randrange(256) for _ in range(188 - start))
    return bytes(out)


@pytest.fixture(scope="module")
def random_payloads(media, tmp_path_factory):
    path = tmp_path_factory.mktemp("payloads") / "random payloads.ts"
    path.write_bytes(randomized_video_payloads(media["ts"].read_bytes()))
    return path


# The stream opens and the decoder refuses nothing, yet not one frame comes out of it.
@pytest.mark.parametrize("flags", [[], ["--strict"], ["-f", "json"], ["--strict", "-f", "json"]])
def test_a_stream_without_a_decodable_frame_fails_in_the_tool(tool, random_payloads, flags):
    child = subprocess.run([str(tool), *flags, str(random_payloads)], capture_output=True,
                           text=True, timeout=CHILD_TIMEOUT)
    assert child.returncode == 12, (child.stdout, child.stderr)
    assert "decode error: no frame could be decoded" in child.stderr
    if "json" in flags:
        line = json.loads(child.stdout)
        assert (line["category"], "no frame could be decoded" in line["error"]) == ("decode", True)
    else:
        assert child.stdout == ""


def test_a_stream_without_a_decodable_frame_fails_in_the_package(tarnvel, random_payloads):
    import tarnvel as package

    for strict in (False, True):
        with pytest.raises(package.DetectionError) as caught:
            package.detect(random_payloads, strict=strict)
        assert caught.value.category is package.ErrorCategory.DECODE
        assert "no frame could be decoded" in str(caught.value)
    # The bare module keeps its cut list of an input without frames.
    assert tarnvel.detect_frames(str(random_payloads)) == [0]
