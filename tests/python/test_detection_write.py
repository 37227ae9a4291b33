"""Detection.write: the tool's bytes and the tool's way of writing them (a hidden temporary
renamed over the target, the old permission bits kept, nothing left behind on failure), and the
tool's refusal to replace a file the run opened, by identity here and by name after a pickle."""

import os
import pickle
import stat
import subprocess
import sys
import textwrap

import pytest

from module_support import python_env, tool_output

BOTH = "is both an input and an output"


def rendered_or_failure(tool, path, format, target):
    """What the tool leaves in `target` for `-f format -o target`, or its message."""
    status, _, stderr = tool_output(tool, path, format, "-o", os.fspath(target))
    if status != 0:
        return status, stderr.decode()
    return target.read_bytes()


@pytest.mark.parametrize("clip", ["cut_clip", "variable_rate_clip"])
def test_every_format_writes_the_tools_output(package, tool, request, tmp_path, clip):
    path = request.getfixturevalue(clip)
    detection = package.detect(path)
    for format in package.FORMATS:
        by_tool = rendered_or_failure(tool, path, format, tmp_path / f"tool.{format}")
        target = tmp_path / f"package.{format}"
        try:
            detection.write(target, format)
        except package.DetectionError as error:
            assert isinstance(by_tool, tuple), format
            assert by_tool[1] == f"{error}\n", format
            assert not target.exists()
        else:
            assert target.read_bytes() == by_tool, format


def symlink_to_input(clip, work):
    os.symlink(clip, work / "link.mkv")
    return work / "link.mkv"


def hard_link_of_input(clip, work):
    os.link(clip, work / "hard.mkv")
    return work / "hard.mkv"


@pytest.mark.parametrize("name", [lambda clip, work: clip, symlink_to_input, hard_link_of_input],
                         ids=["the input's name", "a symlink to it", "a hard link of it"])
@pytest.mark.parametrize("spelling", [str, lambda path: f"file:{path}"], ids=["path", "file:"])
def test_a_file_the_run_opened_is_refused(package, cut_clip, tmp_path, name, spelling):
    clip = tmp_path / "clip.mkv"
    clip.write_bytes(cut_clip.read_bytes())
    detection = package.detect(spelling(clip))
    target = name(clip, tmp_path)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError) as refused:
        detection.write(target, "csv")
    assert str(refused.value) == f"'{target}' {BOTH}"
    assert clip.read_bytes() == cut_clip.read_bytes()
    assert sorted(os.listdir(tmp_path)) == before


def test_the_tool_refuses_with_the_same_message(package, tool, cut_clip, tmp_path):
    clip = tmp_path / "clip.mkv"
    clip.write_bytes(cut_clip.read_bytes())
    with pytest.raises(ValueError) as refused:
        package.detect(clip).write(clip, "json")
    status, _, stderr = tool_output(tool, clip, "json", "-o", os.fspath(clip))
    assert status == 2
    assert stderr.decode().startswith(f"tarnvel: {refused.value}\n")


def test_a_pickled_detection_still_refuses_its_input_by_name(package, cut_clip, tmp_path):
    clip = tmp_path / "clip.mkv"
    clip.write_bytes(cut_clip.read_bytes())
    detection = package.detect(os.path.relpath(clip))
    restored = pickle.loads(pickle.dumps(detection))
    # Only names travel: an identity means nothing on another machine.
    assert restored._opened and all(identity is None for _, identity in restored._opened)
    for target in (clip, os.path.relpath(clip), symlink_to_input(clip, tmp_path)):
        with pytest.raises(ValueError, match=BOTH):
            restored.write(target, "csv")
    assert clip.read_bytes() == cut_clip.read_bytes()
    restored.write(tmp_path / "cuts.csv", "csv")
    assert (tmp_path / "cuts.csv").read_bytes() == detection.render("csv")


def test_replacing_keeps_the_permission_bits(package, cut_clip, tmp_path):
    detection = package.detect(cut_clip)
    target = tmp_path / "cuts.txt"
    target.write_text("old\n")
    target.chmod(0o640)
    detection.write(target, "cuts")
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert target.read_bytes() == detection.render("cuts")
    # A symlink is written through: the link stays, its target is replaced.
    os.symlink("cuts.txt", tmp_path / "link.txt")
    detection.write(tmp_path / "link.txt", "json")
    assert (tmp_path / "link.txt").is_symlink()
    assert target.read_bytes() == detection.render("json")
    assert sorted(os.listdir(tmp_path)) == ["cuts.txt", "link.txt"]


@pytest.mark.parametrize("length", [230, 255])
def test_longest_legal_names_are_written(package, cut_clip, tmp_path, length):
    detection = package.detect(cut_clip)
    detection.write(tmp_path / ("o" * length), "cuts")
    assert os.listdir(tmp_path) == ["o" * length]


def test_a_failed_write_leaves_the_old_file_and_nothing_else(package, module_dir, cut_clip,
                                                              tmp_path):
    """The file-size limit fails the write half-way; the old file stays as it was."""
    target = tmp_path / "cuts.json"
    target.write_text("old\n")
    script = textwrap.dedent("""
        import resource, signal, sys
        import tarnvel
        detection = tarnvel.detect(sys.argv[1])
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8, 8))
        try:
            detection.write(sys.argv[2], "json")
        except tarnvel.DetectionError as error:
            print(error.category.value, error.message)
    """)
    completed = subprocess.run([sys.executable, "-c", script, str(cut_clip), str(target)],
                               env=python_env(module_dir), capture_output=True, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stdout.decode() == \
        f"input_output failed to flush output: {target} (File too large)\n"
    assert target.read_text() == "old\n"
    assert os.listdir(tmp_path) == ["cuts.json"]


def test_an_unwritable_target_fails_as_the_tool_does(package, tool, cut_clip, tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(package.DetectionError) as failed:
        package.detect(cut_clip).write(folder, "cuts")
    assert failed.value.category is package.ErrorCategory.INPUT_OUTPUT
    status, _, stderr = tool_output(tool, cut_clip, "cuts", "-o", os.fspath(folder))
    assert stderr.decode().splitlines()[0] == str(failed.value)
    assert os.listdir(folder) == []


@pytest.mark.parametrize("arguments, error", [
    ((b"cuts.txt", "cuts"), TypeError), (("cuts.txt", 3), TypeError),
    (("cuts.txt", "nope"), ValueError), (("cuts\0.txt", "cuts"), ValueError),
], ids=repr)
def test_bad_arguments_write_nothing(package, cut_clip, tmp_path, monkeypatch, arguments,
                                     error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        package.detect(cut_clip).write(*arguments)
    assert os.listdir(tmp_path) == []
