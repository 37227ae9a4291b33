"""The README's -force_key_frames recipes, run as the README writes them through the real
ffmpeg (Debian's 5.1 with libx264, and the FFmpeg 8.1 build with its own mpeg4 encoder) on
constant-rate, variable-rate and audio-first clips; ffprobe then reads where the keyframes are."""

from __future__ import annotations

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ok
from media_support import foreign_tool_env
from timed_media import make_audio_first_ts, make_segmented_clip, picture_types

README = Path(__file__).resolve().parents[2] / "README.md"

# The encoder options that leave every keyframe to the list: no keyframe of the encoder's own.
# MPEG-4 part 2 counts time in at most 65535 ticks a second, so it cannot take a transport
# stream's 1/90000 as its time base: milliseconds, which every clip here keeps exactly, stand in
# for the recipe's -enc_time_base -1 there (they come later on the line, so they win).
ENCODERS = {
    "5.1": ("libx264", "-preset ultrafast -x264-params keyint=100000:min-keyint=100000:scenecut=0"),
    "8.1": ("mpeg4", "-g 100000 -sc_threshold 1000000000 -enc_time_base 1/1000"),
}


def ffmpeg_tool(version: str) -> str:
    if version == "5.1":
        tool = shutil.which("ffmpeg")
        if tool is None:
            pytest.fail("the recipes need Debian's ffmpeg (scripts/setup.sh installs it)")
        return tool
    tool = os.environ.get("TARNVEL_FFMPEG8_TOOL",
                          str(Path.home() / ".cache/tarnvel/ffmpeg8-linux/bin/ffmpeg"))
    if not os.access(tool, os.X_OK):
        pytest.fail(f"the recipes need the FFmpeg 8.1 build's ffmpeg at {tool} "
                    "(scripts/ffmpeg8.sh linux builds it)")
    listed = subprocess.run([tool, "-hide_banner", "-encoders"], capture_output=True, text=True,
                            env=foreign_tool_env()).stdout
    muxers = subprocess.run([tool, "-hide_banner", "-muxers"], capture_output=True, text=True,
                            env=foreign_tool_env()).stdout
    if not re.search(r"^ V\S* mpeg4 ", listed, re.M) or not re.search(r"^ +\S*E\S* +matroska ",
                                                                        muxers, re.M):
        pytest.fail(f"{tool} lacks the mpeg4 encoder or the matroska muxer the recipes need")
    return tool


def readme_recipes() -> list[str]:
    """The README's ffmpeg commands that take a -force_key_frames list, continuation lines
    joined."""
    lines = README.read_text().split("\n")
    recipes = []
    for k, line in enumerate(lines):
        if not line.startswith("    ffmpeg -i clip."):
            continue
        command = line[4:]
        while command.endswith("\\"):
            k += 1
            command = command[:-1] + " " + lines[k].strip()
        if "-force_key_frames" in command:
            recipes.append(command)
    return recipes


RECIPES = readme_recipes()


def test_the_readme_has_a_recipe_for_each_clock():
    assert len(RECIPES) == 2
    assert any("-map 0:v" in recipe for recipe in RECIPES)


@pytest.fixture(scope="module")
def recipe_clips(clips, scene_clip) -> dict[str, Path]:
    return {"constant": scene_clip, "variable": make_segmented_clip(clips),
            "audio first": make_audio_first_ts(clips, scene_clip)}


def run_recipe(recipe: str, ffmpeg: str, version: str, tool: Path, clip: Path,
               work: Path) -> Path:
    """The recipe with its programs and the clip replaced, and the encoder's own keyframes
    turned off; returns the encoded file."""
    name = re.search(r"-i (clip\.\w+)", recipe).group(1)
    (work / name).symlink_to(clip)
    encoder, settings = ENCODERS[version]
    command = recipe.replace("-c:v libx264", f"-c:v {encoder} {settings} -c:a copy")
    command = re.sub(r"^ffmpeg ", shlex.quote(ffmpeg) + " -nostdin -loglevel error -y ", command)
    command = command.replace("$(tarnvel ", f"$({shlex.quote(str(tool))} ")
    command = command.replace("| python3 ", f"| {shlex.quote(sys.executable)} ")
    subprocess.run(["bash", "-c", command], cwd=work, check=True, env=foreign_tool_env(),
                   timeout=300)
    return work / "out.mkv"


@pytest.mark.parametrize("version", ["5.1", "8.1"])
@pytest.mark.parametrize("kind", ["constant", "variable", "audio first"])
@pytest.mark.parametrize("recipe", RECIPES, ids=["file clock", "video only"])
def test_keyframes_sit_on_the_cuts(tool, recipe_clips, tmp_path, version, kind, recipe):
    ffmpeg = ffmpeg_tool(version)
    clip = recipe_clips[kind]
    cuts = json.loads(ok(tool, "-f", "json", clip))["cut_frames"]
    assert len(cuts) >= 3
    out = run_recipe(recipe, ffmpeg, version, tool, clip, tmp_path)
    types = picture_types(out)
    assert len(types) == len(picture_types(clip))  # no frame dropped or added
    assert [k for k, kind in enumerate(types) if kind == "I"] == cuts
