"""No output replaces a file the run read, whatever reads it (a playlist, a manifest, an image
sequence, a concat list), however it is spelt (a glob, a symlinked folder, a hard link), and
whichever output writes it (-o, --output-dir, the thumbnail page and each of its pictures).
Names up to the file system's limit of 255 bytes stay writable."""

from __future__ import annotations

import os
import shutil
from pathlib import Path

import pytest

from conftest import run, tree
from media_support import ffmpeg

BOTH = "is both an input and an output"
UNSEEN = "opens files that cannot be checked against the outputs"


@pytest.fixture(scope="module")
def short_clip(tmp_path_factory) -> Path:
    """Three seconds with a keyframe every second, so that segmenters cut it into pieces."""
    path = tmp_path_factory.mktemp("guard") / "clip.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-t", "3", "-c:v", "libx264",
           "-preset", "ultrafast", "-g", "10", str(path))
    return path


def dash(work: Path, clip: Path) -> None:
    ffmpeg("-i", str(clip), "-c", "copy", "-f", "dash", "-seg_duration", "1",
           str(work / "manifest.mpd"))


def hls(work: Path, clip: Path, playlist: str = "list.m3u8") -> None:
    (work / playlist).parent.mkdir(parents=True, exist_ok=True)
    ffmpeg("-i", str(clip), "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
           "-hls_segment_filename", str(work / Path(playlist).parent / "seg%d.ts"),
           str(work / playlist))


def master_playlist(work: Path, clip: Path) -> None:
    """A master playlist whose one media playlist is page/index.html."""
    hls(work, clip, "page/index.html")
    (work / "master.m3u8").write_text(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\npage/index.html\n")


def picture_sequence(work: Path, clip: Path) -> None:
    (work / "seq").mkdir()
    ffmpeg("-i", str(clip), "-start_number", "0", str(work / "seq" / "frame-%06d.png"))


def concat_list(work: Path, clip: Path) -> None:
    shutil.copy(clip, work / "a.mkv")
    (work / "list.ffconcat").write_text("ffconcat version 1.0\nfile a.mkv\nfile clip.mkv\n")


def symlinked_folder(work: Path, clip: Path) -> None:
    for folder in ("s1", "s2", "out/s1"):
        (work / folder).mkdir(parents=True)
    os.symlink("s1", work / "out" / "s2")
    shutil.copy(clip, work / "s1" / "x.mkv")
    shutil.copy(clip, work / "s2" / "x.mkv")


def hard_link(work: Path, clip: Path) -> None:
    os.link(work / "clip.mkv", work / "linked.mkv")


def hard_linked_page(work: Path, clip: Path) -> None:
    (work / "page").mkdir()
    os.link(work / "clip.mkv", work / "page" / "index.html")


# (name, how the folder is made, the command line, what the refusal says)
CASES = [
    ("dash segment", dash, ["-o", "chunk-stream0-00002.m4s", "manifest.mpd"], UNSEEN),
    ("dash init segment", dash, ["-o", "init-stream0.m4s", "manifest.mpd"], UNSEEN),
    ("hls segment", hls, ["-o", "seg1.ts", "list.m3u8"], BOTH),
    ("thumbnails over a glob sequence", picture_sequence,
     ["--thumbnails", "seq", "seq/frame-%*.png"], "'seq/frame-000000.png' " + BOTH),
    ("thumbnails over a numbered sequence", picture_sequence,
     ["--thumbnails", "seq", "seq/frame-%06d.png"], BOTH),
    ("output over a glob sequence", picture_sequence,
     ["-o", "seq/frame-000003.png", "seq/frame-%*.png"], BOTH),
    ("output over a numbered sequence", picture_sequence,
     ["-o", "seq/frame-000003.png", "seq/frame-%06d.png"], BOTH),
    ("thumbnails over a media playlist", master_playlist,
     ["--thumbnails", "page", "master.m3u8"], "'page/index.html' " + BOTH),
    ("concat list part", concat_list, ["-o", "a.mkv", "list.ffconcat"], UNSEEN),
    ("keep-folders through a symlinked folder", symlinked_folder,
     ["-f", "json", "--output-dir", "out", "--keep-folders", "s1/x.mkv", "s2/x.mkv"],
     "would both write"),
    ("hard link of the input", hard_link, ["-o", "linked.mkv", "clip.mkv"], BOTH),
    ("thumbnail page that is a hard link of the input", hard_linked_page,
     ["--thumbnails", "page", "clip.mkv"], BOTH),
]


@pytest.mark.parametrize("make, args, message", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_file_the_run_reads_is_never_replaced(tool, short_clip, tmp_path, make, args, message):
    shutil.copy(short_clip, tmp_path / "clip.mkv")
    make(tmp_path, short_clip)
    before = tree(tmp_path)

    result = run(tool, *args, cwd=tmp_path)
    if result.returncode != 2 and run(tool, "-q", args[-1], cwd=tmp_path).returncode != 0:
        # A build of the media library without the demuxer (FFmpeg 8 as scripts/ffmpeg8.sh
        # configures it has no dash, hls or concat demuxer, nor %* patterns) opens nothing.
        assert result.returncode == 11, result.stderr.decode()
    else:
        assert result.returncode == 2, result.stderr.decode()
        assert message in result.stderr.decode()
    after = tree(tmp_path)
    # Pictures of a page may be new files; nothing that was there has changed.
    assert {name: after.get(name) for name in before} == before


@pytest.mark.parametrize("name", ["o" * 230, "o" * 255, "é" * 127 + "o"],
                         ids=["230 bytes", "255 bytes", "255 bytes of UTF-8"])
def test_longest_legal_output_name(tool, short_clip, tmp_path, name):
    expected = run(tool, short_clip).stdout
    result = run(tool, "-o", name, short_clip, cwd=tmp_path)
    assert result.returncode == 0, result.stderr.decode()
    assert tree(tmp_path) == {name: expected}


def test_longest_legal_name_in_the_output_dir(tool, short_clip, tmp_path):
    stem = "i" * (255 - len(".json"))
    shutil.copy(short_clip, tmp_path / stem)
    expected = run(tool, "-f", "json", stem, cwd=tmp_path).stdout
    result = run(tool, "-f", "json", "--output-dir", "out", stem, cwd=tmp_path)
    assert result.returncode == 0, result.stderr.decode()
    assert tree(tmp_path / "out") == {stem + ".json": expected}


def test_package_plans_and_refuses_as_the_tool(tool, short_clip, tmp_path, monkeypatch):
    import tarnvel

    args = ["s1/x.mkv", "s2/x.mkv"]
    symlinked_folder(tmp_path, short_clip)
    (tmp_path / "s2" / "y.mkv").symlink_to("x.mkv")
    monkeypatch.chdir(tmp_path)
    by_tool = run(tool, "-f", "json", "--output-dir", "out", "--keep-folders", *args)
    with pytest.raises(ValueError) as refused:
        tarnvel.output_dir_files(args, "out", "json", keep_folders=True)
    assert by_tool.stderr.decode().startswith(f"tarnvel: {refused.value}\n")
    assert tarnvel.output_dir_files(["s1/x.mkv", "s2/y.mkv"], "out", "json", True) == \
        ["out/s1/x.mkv.json", "out/s2/y.mkv.json"]


def test_package_plan_without_a_current_folder_is_an_os_error(tmp_path, monkeypatch):
    import tarnvel

    gone = tmp_path / "gone"
    gone.mkdir()
    monkeypatch.chdir(gone)
    gone.rmdir()
    with pytest.raises(OSError):
        tarnvel.output_dir_files(["s1/x.mkv", "s2/y.mkv"], "out", "json", keep_folders=True)


def outputs_symlinked_together(work: Path, clip: Path) -> None:
    shutil.copy(clip, work / "b.mkv")
    (work / "out").mkdir()
    (work / "out" / "clip.mkv.json").write_text("old\n")
    os.symlink("clip.mkv.json", work / "out" / "b.mkv.json")


def page_symlinked_to_output(work: Path, clip: Path) -> None:
    (work / "page").mkdir()
    (work / "cuts.txt").write_text("old\n")
    os.symlink("../cuts.txt", work / "page" / "index.html")


@pytest.mark.parametrize("make, args", [
    (outputs_symlinked_together, ["-f", "json", "--output-dir", "out", "clip.mkv", "b.mkv"]),
    (page_symlinked_to_output, ["-o", "cuts.txt", "--thumbnails", "page", "clip.mkv"]),
], ids=["output-dir names of one file", "page over the -o output"])
def test_no_output_replaces_another_outputs_file(tool, short_clip, tmp_path, make, args):
    """Names the plan cannot tell apart lead to one file: the second write is refused instead
    of silently replacing the first output."""
    shutil.copy(short_clip, tmp_path / "clip.mkv")
    make(tmp_path, short_clip)
    result = run(tool, *args, cwd=tmp_path)
    assert result.returncode == 2, result.stderr.decode()
    assert "are one file" in result.stderr.decode()


def test_hard_links_of_one_file_stay_separate_outputs(tool, short_clip, tmp_path):
    """Two outputs that are hard links of one file: the first write makes a new file, so the
    second replaces only its own name."""
    shutil.copy(short_clip, tmp_path / "clip.mkv")
    shutil.copy(short_clip, tmp_path / "b.mkv")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "clip.mkv.json").write_text("old\n")
    os.link(tmp_path / "out" / "clip.mkv.json", tmp_path / "out" / "b.mkv.json")
    result = run(tool, "-f", "json", "--output-dir", "out", "clip.mkv", "b.mkv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr.decode()
    for name in ("clip.mkv", "b.mkv"):
        expected = run(tool, "-f", "json", name, cwd=tmp_path).stdout
        assert (tmp_path / "out" / f"{name}.json").read_bytes() == expected
