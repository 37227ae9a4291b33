"""A file of a few hundred bytes cannot make a run take gigabytes: images whose headers
declare huge pictures are decoded on as few frame threads as the memory budget allows."""

import struct
import zlib

import pytest

from reliability_support import run_python, under_sanitizer

# Peak resident memory of the whole child process after the call, in MiB.
CHILD = """
import resource, sys
import tarnvel_rs
try:
    print("result", tarnvel_rs.detect_frames(sys.argv[1]))
except RuntimeError as error:
    print("error", error)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
"""


def png_declaring(width, height):
    """A PNG header for 16-bit RGBA at width x height, followed by the compressed first two
    rows only: a few hundred bytes in all."""

    def chunk(kind, data):
        crc = struct.pack(">I", zlib.crc32(kind + data))
        return struct.pack(">I", len(data)) + kind + data + crc

    header = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0)
    rows = zlib.compress(b"\0" * (1 + width * 8) * 2, 9)
    chunks = chunk(b"IHDR", header) + chunk(b"IDAT", rows) + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + chunks


@pytest.mark.skipif(
    under_sanitizer(), reason="the sanitizer's allocator changes what memory is resident"
)
def test_tiny_images_declaring_huge_pictures_stay_within_about_two_gigabytes(tmp_path):
    # One 16000 x 16000 RGBA64 picture takes 1953 MiB: with a frame thread each, these three
    # files took three times that.
    for k in range(3):
        (tmp_path / f"huge{k}.png").write_bytes(png_declaring(16000, 16000))
    assert (tmp_path / "huge0.png").stat().st_size < 1000
    child = run_python(CHILD, args=(tmp_path / "huge%d.png",))
    assert child.returncode == 0, child.stderr[-3000:]
    outcome, peak_mib = child.stdout.splitlines()
    assert outcome.startswith(("result [0", "error decode error: ")), outcome
    assert int(peak_mib) < 2400, f"peak resident memory {peak_mib} MiB"
