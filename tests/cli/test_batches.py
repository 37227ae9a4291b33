"""Batches as archives hold them: --keep-folders under --output-dir, standard input as "-",
and the json lines of several inputs in one -o file."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

from conftest import ok, run, tree
from clip_recipes import mpeg4_scenes
from media_support import ffmpeg


@pytest.fixture(scope="module")
def short_clip(clips) -> Path:
    """Two scenes, 8 frames each."""
    path = clips / "short.mkv"
    ffmpeg(*mpeg4_scenes("96x64", 25, ("testsrc2", 0.32), ("smptebars", 0.32)), str(path))
    return path


@pytest.fixture
def archive(tmp_path, short_clip) -> Path:
    """episode01.mkv in three folders, one of them deeper, and a symlink to a season."""
    for folder in ("a/season1", "a/season2", "a/season2/extras"):
        (tmp_path / folder).mkdir(parents=True)
        os.link(short_clip, tmp_path / folder / "episode01.mkv")
    (tmp_path / "link").symlink_to(tmp_path / "a/season1")
    return tmp_path


class TestKeepFolders:
    @pytest.mark.parametrize("inputs, written", [
        (["a/season1/episode01.mkv", "a/season2/episode01.mkv"],
         ["season1/episode01.mkv.cuts.txt", "season2/episode01.mkv.cuts.txt"]),
        # The shared folder may itself hold an input.
        (["a/season2/extras/episode01.mkv", "a/season2/episode01.mkv"],
         ["extras/episode01.mkv.cuts.txt", "episode01.mkv.cuts.txt"]),
        # Paths are compared absolute and normalised, whatever their spelling.
        (["a/season1/episode01.mkv", "{root}/a/season2/extras/../episode01.mkv"],
         ["season1/episode01.mkv.cuts.txt", "season2/episode01.mkv.cuts.txt"]),
        # A symlinked folder is a folder of its own name, not the one it points to.
        (["link/episode01.mkv", "a/season2/episode01.mkv"],
         ["link/episode01.mkv.cuts.txt", "a/season2/episode01.mkv.cuts.txt"]),
        (["a/season1/episode01.mkv"], ["episode01.mkv.cuts.txt"]),
    ])
    def test_outputs_mirror_the_folders(self, tool, archive, short_clip, inputs, written):
        inputs = [name.format(root=archive) for name in inputs]
        result = run(tool, "-j", "2", "--output-dir", "out/cuts", "--keep-folders", *inputs,
                     cwd=archive)
        assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
        expected = ok(tool, short_clip)
        assert tree(archive / "out/cuts") == {name: expected for name in written}

    @pytest.mark.parametrize("format", ["json", "csv", "edl"])
    def test_each_file_is_the_single_runs_output(self, tool, archive, format):
        inputs = ["a/season1/episode01.mkv", "a/season2/extras/episode01.mkv"]
        result = run(tool, "-f", format, "--output-dir", "out", "--keep-folders", *inputs,
                     cwd=archive)
        assert result.returncode == 0, result.stderr
        for folder, input in zip(["season1", "season2/extras"], inputs):
            single = run(tool, "-f", format, input, cwd=archive)
            assert [p.read_bytes() for p in (archive / "out" / folder).iterdir()] == [
                single.stdout]

    def test_a_folder_that_cannot_be_made_fails_before_any_run(self, tool, archive):
        (archive / "out").mkdir()
        (archive / "out/season2").write_text("a file where the folder would go\n")
        result = run(tool, "--output-dir", "out", "--keep-folders", "a/season1/episode01.mkv",
                     "a/season2/episode01.mkv", cwd=archive)
        assert result.returncode == 11
        assert result.stderr.decode() == ("input/output error: failed to create output file: "
                                          "out/season2 (Not a directory)\n")
        assert tree(archive / "out") == {"season2": b"a file where the folder would go\n"}

    def test_a_failing_input_leaves_only_its_folder_empty(self, tool, archive, short_clip):
        (archive / "a/season3").mkdir()
        (archive / "a/season3/episode01.mkv").write_text("not a video\n")
        result = run(tool, "--output-dir", "out", "--keep-folders", "a/season1/episode01.mkv",
                     "a/season3/episode01.mkv", cwd=archive)
        assert result.returncode == 11
        assert sorted(p.name for p in (archive / "out").iterdir()) == ["season1", "season3"]
        assert tree(archive / "out") == {"season1/episode01.mkv.cuts.txt": ok(tool, short_clip)}


class TestStandardInput:
    @pytest.mark.parametrize("format", ["cuts", "json", "timecodes"])
    def test_a_file_or_a_pipe_as_standard_input(self, tool, short_clip, format):
        from_file = run(tool, "-f", format, short_clip).stdout
        if format == "json":  # the input's name is "-"
            from_file = from_file.replace(json.dumps(str(short_clip)).encode(), b'"-"')
        with open(short_clip, "rb") as stdin:
            redirected = subprocess.run([str(tool), "-f", format, "-"], stdin=stdin,
                                        capture_output=True, timeout=120)
        piped = subprocess.run([str(tool), "-f", format, "-o", "-", "-"],
                               input=short_clip.read_bytes(), capture_output=True, timeout=120)
        for result in (redirected, piped):
            assert (result.returncode, result.stderr) == (0, b"")
            assert result.stdout == from_file

    def test_a_pipe_into_a_file_among_other_inputs(self, tool, short_clip, scene_clip, tmp_path):
        target = tmp_path / "cuts.jsonl"
        piped = subprocess.run([str(tool), "-f", "json", "-o", target, scene_clip, "-"],
                               input=short_clip.read_bytes(), capture_output=True, timeout=120)
        assert (piped.returncode, piped.stderr) == (0, b"")
        single = ok(tool, "-f", "json", short_clip).replace(json.dumps(str(short_clip)).encode(),
                                                            b'"-"')
        assert target.read_bytes() == ok(tool, "-f", "json", scene_clip) + single

    def test_dot_slash_dash_is_a_file(self, tool, short_clip, tmp_path):
        os.link(short_clip, tmp_path / "-")
        result = run(tool, "-o", "./-.cuts", "./-", cwd=tmp_path)  # stdin is /dev/null here
        assert (result.returncode, result.stderr) == (0, b"")
        assert (tmp_path / "-.cuts").read_bytes() == ok(tool, short_clip)

    def test_empty_standard_input_is_an_input_error(self, tool):
        result = run(tool, "-")
        assert result.returncode == 11
        assert result.stderr.decode().startswith("input/output error: failed to open input: ")

    def test_standard_input_that_is_the_output_is_refused(self, tool, short_clip, tmp_path):
        target = tmp_path / "clip.mkv"
        target.write_bytes(short_clip.read_bytes())
        with open(target, "rb") as stdin:
            result = subprocess.run([str(tool), "-o", target, "-"], stdin=stdin,
                                    capture_output=True, timeout=120)
        assert result.returncode == 2
        assert result.stderr.decode().startswith(f"tarnvel: '{target}' is both an input and an "
                                                 "output\n")
        assert target.read_bytes() == short_clip.read_bytes()


class TestJsonLinesFile:
    def test_one_line_per_input_in_input_order(self, tool, short_clip, scene_clip, tmp_path):
        inputs = [scene_clip, short_clip, scene_clip]
        target = tmp_path / "cuts.jsonl"
        result = run(tool, "-j", "3", "-f", "json", "-o", target, *inputs)
        assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
        assert target.read_bytes() == b"".join(ok(tool, "-f", "json", i) for i in inputs)
        assert sorted(p.name for p in tmp_path.iterdir()) == ["cuts.jsonl"]

    def test_left_alone_when_an_input_fails(self, tool, short_clip, tmp_path):
        target = tmp_path / "cuts.jsonl"
        target.write_bytes(b"earlier\n")
        missing = tmp_path / "missing.mkv"
        result = run(tool, "-f", "json", "-o", target, short_clip, missing)
        assert (result.returncode, result.stdout) == (11, b"")
        assert result.stderr.decode() == (f"{missing}: input/output error: failed to open "
                                          f"input: {missing} (No such file or directory)\n")
        assert target.read_bytes() == b"earlier\n"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["cuts.jsonl"]

    def test_an_input_as_the_file_is_refused(self, tool, short_clip, tmp_path):
        copy = tmp_path / "clip.mkv"
        copy.write_bytes(short_clip.read_bytes())
        result = run(tool, "-f", "json", "-o", copy, short_clip, copy)
        assert result.returncode == 2
        assert result.stderr.decode().startswith(f"tarnvel: '{copy}' is both an input and an "
                                                 "output\n")
        assert copy.read_bytes() == short_clip.read_bytes()

    def test_a_file_that_cannot_be_written_fails_before_the_runs(self, tool, short_clip,
                                                                 tmp_path):
        target = tmp_path / "missing" / "cuts.jsonl"
        result = run(tool, "-f", "json", "-o", target, short_clip, short_clip)
        assert result.returncode == 11
        assert result.stderr.decode().startswith(
            f"input/output error: failed to create output file: {target} (")
