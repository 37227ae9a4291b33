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


def png_of_bands(width, height, shade):
    """A complete PNG of 16-bit RGBA at width x height: four horizontal bands of flat colour,
    each row stored as one pixel and then zero differences (filter "Sub"), so that even
    8000 x 8000 compresses to about half a megabyte."""

    def chunk(kind, data):
        crc = struct.pack(">I", zlib.crc32(kind + data))
        return struct.pack(">I", len(data)) + kind + data + crc

    compressor = zlib.compressobj(6)
    parts = []
    band = max(1, height // 4)
    for top in range(0, height, band):
        value = (shade * 40503 + top * 977) & 0xFFFF
        first = struct.pack(">HHHH", value, value * 3 & 0xFFFF, value * 7 & 0xFFFF, 0xFFFF)
        row = b"\x01" + first + b"\0" * (8 * (width - 1))
        rows = min(band, height - top)
        for start in range(0, rows, 64):
            parts.append(compressor.compress(row * min(64, rows - start)))
    parts.append(compressor.flush())
    header = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0)
    chunks = chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + chunks


PASS_CHILD = """
import resource, sys
import tarnvel_rs
decisions = tarnvel_rs.detect_pass(sys.argv[1]).splitlines()
print(decisions.count("p"), decisions.count("i"))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
"""


@pytest.fixture(scope="module")
def huge_pictures(tmp_path_factory):
    """Two complete 8000 x 8000 RGBA64 PNGs (488 MiB each once decoded) of different colours."""
    return [png_of_bands(8000, 8000, shade) for shade in (1, 2)]


@pytest.mark.skipif(
    under_sanitizer(), reason="the sanitizer's allocator changes what memory is resident"
)
@pytest.mark.parametrize("small_first", [True, False], ids=["small-first", "huge-only"])
def test_pictures_that_grow_after_the_first_stay_within_the_same_bound(
        tmp_path, huge_pictures, small_first):
    # The thread count is chosen from the first picture: after a 16 x 16 one, the library's own
    # choice (up to 16 threads) kept a 488 MiB picture per thread in flight, 4 GB in all.
    names = []
    if small_first:
        names.append(png_of_bands(16, 16, 5))
    names += [huge_pictures[k // 2 % 2] for k in range(8)]
    for k, data in enumerate(names):
        (tmp_path / f"picture{k}.png").write_bytes(data)
    child = run_python(PASS_CHILD, args=(tmp_path / "picture%d.png",))
    assert child.returncode == 0, child.stderr[-3000:]
    counts, peak_mib = child.stdout.splitlines()
    # Every picture decoded once: a decision per picture, the first one and (after the small
    # one) the first huge one opening a scene.
    assert counts.split() == (["7", "2"] if small_first else ["7", "1"]), counts
    assert int(peak_mib) < 2400, f"peak resident memory {peak_mib} MiB"
