"""scripts/compare_windows_tool.py without Wine (--no-wine): the build's tool on the Linux side
and, on the other, the same tool or a wrapper around it that breaks chosen cases the way a
faulty port would. The comparison must find each fault in its own case and nowhere else, and
every case of its table must do on this build what the table expects."""

from __future__ import annotations

import shlex
import subprocess
import sys

import pytest

from media_support import REPO_ROOT

SCRIPT = REPO_ROOT / "scripts" / "compare_windows_tool.py"
# Two comparisons of a few hundred small runs each: a generous bound.
SCRIPT_TIMEOUT = 900

# A stand-in for the Windows tool: runs the real one, then damages the case whose arguments
# (joined by spaces) are a key of FAULTS.
WRAPPER = """\
import os, subprocess, sys
from pathlib import Path

result = subprocess.run([{tool!r}, *sys.argv[1:]], capture_output=True)
stdout, stderr, status = result.stdout, result.stderr, result.returncode
fault = {faults!r}.get(" ".join(sys.argv[1:]))
if fault == "text-mode stdout":
    stdout = stdout.replace(b"\\n", b"\\r\\n")
elif fault == "a crash that exits 0":
    stdout, status = b"", 0
elif fault == "a status lost":
    status = 0
elif fault == "a stray stderr line":
    stderr += b"fixme: not implemented\\n"
elif fault == "a temporary file left":
    Path(".out.txt.part").write_bytes(b"")
elif fault == "one PNG byte":
    picture = Path("page", "frame-000000.png")
    data = bytearray(picture.read_bytes())
    data[-1] ^= 1
    picture.write_bytes(bytes(data))
elif fault == "an input rewritten":
    # The same bytes under a new inode: rewritten all the same.
    Path("a/clip.mkv.new").write_bytes(Path("a/clip.mkv").read_bytes())
    os.replace("a/clip.mkv.new", "a/clip.mkv")
sys.stdout.buffer.write(stdout)
sys.stderr.buffer.write(stderr)
sys.exit(status)
"""

# The arguments of a case -> (the fault the wrapper plants there, a part of the verdict's
# reasons that must name it).
FAULTS = {
    "-f cuts cuts.mp4": ("text-mode stdout", "stdout differs at byte 1 "),
    "-f json scenes.mkv": ("a crash that exits 0", "stdout differs at byte 0 "),
    "missing.mp4": ("a status lost", "exit status: linux 11, windows 0"),
    "tone.wav": ("a stray stderr line", "stderr differs at byte 45 "),
    "-o out.txt cuts.mp4": ("a temporary file left", "only the windows run has .out.txt.part"),
    "--thumbnails page cuts.mp4": ("one PNG byte", "page/frame-000000.png differs at byte"),
    "-f csv --output-dir scenes --keep-folders a/clip.mkv b/clip.mkv":
        ("an input rewritten", "the windows run replaced or removed its input a/clip.mkv"),
}


def compare(tool, candidate, *options):
    return subprocess.run([sys.executable, str(SCRIPT), str(tool), str(candidate), "unused",
                           "--no-wine", *options], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=SCRIPT_TIMEOUT)


def verdicts(output):
    """Each case's verdict word and reasons, by the case's title, in the order printed."""
    found = {}
    for line in output.splitlines():
        if line.startswith("compare_windows_tool:"):
            continue
        if line.startswith(" "):
            found[title][1].append(line.strip())
        else:
            word, _, title = line.partition(" ")
            title = title.strip()
            found[title] = (word, [])
    return found


@pytest.mark.parametrize("option, status, last_line", [
    ("--self-check", 0, "compare_windows_tool: the planted difference was found, as it must be"),
    ("--plant-difference", 1, None),
])
def test_the_same_tool_agrees_and_a_planted_byte_does_not(tool, option, status, last_line):
    result = compare(tool, tool, option)
    assert result.returncode == status, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    if last_line:
        assert lines[-1] == last_line
        first_pass = lines[: lines.index(next(l for l in lines if "once more" in l))]
        assert {word for word, _ in verdicts("\n".join(first_pass)).values()} == {"same"}
    planted = [line for line in lines if line.startswith("DIFF")]
    assert planted == ["DIFF   -f cuts cuts.mp4"]
    # Every case ran: the table has far more than a handful.
    assert len(verdicts(result.stdout)) > 100


def test_each_fault_of_a_port_is_found_in_its_own_case(tool, tmp_path):
    faults = {args: fault for args, (fault, _) in FAULTS.items()}
    script = tmp_path / "faulty-port.py"
    script.write_text(WRAPPER.format(tool=str(tool), faults=faults), encoding="utf-8")
    # The kernel splits a "#!" line at its first space, so the interpreter's path (a checkout
    # under "My Projects/") cannot stand there: a shell line quotes it instead.
    wrapper = tmp_path / "faulty-port"
    wrapper.write_text(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} "
                       f"{shlex.quote(str(script))} \"$@\"\n", encoding="utf-8")
    wrapper.chmod(0o755)

    result = compare(tool, wrapper)
    assert result.returncode == 1, result.stdout + result.stderr
    found = verdicts(result.stdout)
    for args, (fault, reason) in FAULTS.items():
        word, reasons = found[args]
        assert word == "DIFF", (fault, found[args])
        assert any(reason in line for line in reasons), (fault, reasons)
    unfaulted = {title: verdict for title, verdict in found.items() if title not in FAULTS}
    assert unfaulted and all(word == "same" for word, _ in unfaulted.values()), unfaulted


@pytest.mark.parametrize("arguments, message", [
    (["{missing}", "{tool}", "dlls"], "is not a program"),
    (["{tool}", "{missing}", "dlls", "--no-wine"], "is not a program"),
    (["{tool}", "{tool}", "{missing}"], "is not a directory"),
    (["{tool}", "{tool}", "dlls", "--no-wine", "-j", "0"], "-j takes a number of at least 1"),
    (["{tool}", "{tool}", "dlls", "--self-check", "--plant-difference"], "not allowed with"),
])
def test_bad_arguments_are_refused_before_anything_runs(tool, tmp_path, arguments, message):
    filled = [a.format(tool=tool, missing=tmp_path / "missing") for a in arguments]
    result = subprocess.run([sys.executable, str(SCRIPT), *filled], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 2
    assert message in result.stderr
    assert result.stdout == ""
