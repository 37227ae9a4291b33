"""Small media for the reliability tests, made on the spot. Which build is tested is decided
in tests/conftest.py, as for every suite. When the sanitizer runtimes are preloaded
(scripts/test_sanitize.sh), child interpreters inherit them; tools that are not ours (ffmpeg,
valgrind) run without them.
"""

import pytest

from media_support import ffmpeg, two_scenes


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """Named test files. Made once per session; every one is small."""
    d = tmp_path_factory.mktemp("media")
    files = {}

    # 50 frames at 96x64, H.264 in MP4 with the index in front, so that a cut through the media
    # data leaves a file whose header still opens.
    files["good"] = d / "good.mp4"
    ffmpeg("-filter_complex", two_scenes("96x64", 1), "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "10", "-movflags", "+faststart", str(files["good"]))

    # Large enough at native resolution (320x240: 54 groups of blocks) for the worker pool.
    files["native"] = d / "native.mkv"
    ffmpeg("-filter_complex", two_scenes("320x240", 0.4), "-c:v", "libx264", "-preset",
           "ultrafast", str(files["native"]))

    # MPEG-2 in a transport stream: damage inside it is concealed by the decoder.
    files["ts"] = d / "clip.ts"
    ffmpeg("-filter_complex", two_scenes("96x64", 1), "-c:v", "mpeg2video", "-q:v", "6",
           str(files["ts"]))

    files["audio_only"] = d / "tone.wav"
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-ar", "8000",
           str(files["audio_only"]))

    files["empty"] = d / "empty.mp4"
    files["empty"].write_bytes(b"")

    files["random"] = d / "random.mkv"
    files["random"].write_bytes(bytes((i * 2654435761 >> 13) & 0xFF for i in range(64 * 1024)))

    files["text"] = d / "notes.mp4"
    files["text"].write_text("These are not the frames you are looking for.\n" * 200)

    good = files["good"].read_bytes()
    mdat = good.index(b"mdat")
    assert mdat < len(good) // 2, "the index of good.mp4 is expected before its media data"
    files["truncated"] = d / "truncated.mp4"
    files["truncated"].write_bytes(good[: mdat + (len(good) - mdat) // 2])

    ts = bytearray(files["ts"].read_bytes())
    middle = len(ts) // 2
    ts[middle : middle + 4096] = bytes((i * 37 + 11) & 0xFF for i in range(4096))
    files["overwritten"] = d / "overwritten.ts"
    files["overwritten"].write_bytes(bytes(ts))

    # A libx264 transport stream cut inside its first group of pictures, as a partial download
    # is: 300 frames with keyframes every 250, without its first 400 transport packets. Every
    # packet before frame 250 refers to pictures that are gone; the last 50 frames decode.
    whole = d / "gop.ts"
    ffmpeg("-filter_complex", two_scenes("320x240", 6), "-c:v", "libx264", "-preset",
           "ultrafast", "-g", "250", str(whole))
    files["cut_gop"] = d / "cut_gop.ts"
    files["cut_gop"].write_bytes(whole.read_bytes()[400 * 188:])

    files["directory"] = d / "folder.mp4"
    files["directory"].mkdir()
    return files
