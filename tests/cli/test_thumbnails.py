"""--thumbnails DIR: the page of scenes, checked in a real browser (Debian's Chromium,
headless), and its pictures checked against the frames they name."""

from __future__ import annotations

import json
import os
import signal
import stat
import struct
import time
import subprocess
from pathlib import Path

import pytest

from conftest import ok, run
from headless_browser import HeadlessChromium, chromium_path
from clip_recipes import scenes, two_scenes
from media_support import ffmpeg, foreign_tool_env

# What the page tells about itself, read in the browser once every image has loaded or failed.
PAGE_FACTS = """({
  title: document.title,
  heading: document.querySelector("h1").textContent,
  elements: [...document.body.querySelectorAll("*")].map(e => e.tagName.toLowerCase()),
  images: [...document.images].map(i => ({src: i.getAttribute("src"), complete: i.complete,
                                          width: i.naturalWidth, height: i.naturalHeight})),
  scenes: [...document.querySelectorAll("section")].map(s => ({
    heading: s.querySelector("h2").textContent,
    figures: [...s.querySelectorAll("figure")].map(f => ({
      role: f.className, frame: Number(f.dataset.frame), seconds: f.dataset.seconds,
      caption: f.querySelector("figcaption").textContent,
      loaded: f.querySelector("img").naturalWidth}))}))
})"""

# A name that breaks a page which does not escape it: markup, both quotes, an ampersand, and a
# byte that is not UTF-8.
HOSTILE_NAME = b'<b id="x">&\'\xff.mp4'


def page_facts(page: Path) -> dict:
    if chromium_path() is None:
        pytest.fail("the browser test needs Chromium (scripts/setup.sh installs it)")
    with HeadlessChromium(timeout=60) as browser:
        return browser.evaluate_after_load(page.resolve().as_uri(), PAGE_FACTS)


def timecode(seconds: float) -> str:
    millis = round(seconds * 1000)
    return f"{millis // 3600000:02d}:{millis // 60000 % 60:02d}:{millis // 1000 % 60:02d}." \
           f"{millis % 1000:03d}"


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.fixture(scope="module")
def hostile_page(tool, scene_clip, tmp_path_factory):
    """The scene clip under HOSTILE_NAME, its page made beside it, and the json line of the
    same run."""
    work = tmp_path_factory.mktemp("hostile")
    os.symlink(scene_clip, os.path.join(os.fsencode(work), HOSTILE_NAME))
    result = subprocess.run([str(tool), "-f", "json", "--thumbnails", "page", HOSTILE_NAME],
                            cwd=work, capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return work / "page", json.loads(result.stdout)


class TestPageInBrowser:
    def test_images_load_and_captions_follow_the_cut_list(self, hostile_page):
        page, detection = hostile_page
        facts = page_facts(page / "index.html")
        cuts, times = detection["cut_frames"], detection["cut_times"]
        assert len(cuts) == 3

        assert facts["images"], "the page shows no image"
        for image in facts["images"]:
            assert image["complete"] and image["width"] > 0, image
            assert image["width"] <= 320

        assert [s["heading"] for s in facts["scenes"]] == [f"Scene {n + 1}" for n in
                                                           range(len(cuts))]
        for i, scene in enumerate(facts["scenes"]):
            expected = [("first", cuts[i], times[i])]
            if i > 0:
                before = cuts[i] - 1
                expected.insert(0, ("before", before, before / 25))
            shown = [(f["role"], f["frame"], f["caption"]) for f in scene["figures"]]
            assert shown == [(role, frame, f"frame {frame} \u00b7 {timecode(seconds)}")
                             for role, frame, seconds in expected]
            assert all(f["loaded"] > 0 for f in scene["figures"])

    def test_names_on_the_page_are_escaped(self, hostile_page):
        page, _ = hostile_page
        facts = page_facts(page / "index.html")
        shown = HOSTILE_NAME.decode(errors="replace")
        assert facts["title"] == f"Scenes of {shown}"
        assert facts["heading"] == shown
        # Nothing of the name became markup.
        assert "b" not in facts["elements"]

    def test_the_runs_output_is_unchanged(self, tool, scene_clip, hostile_page, tmp_path):
        _, detection = hostile_page
        plain = json.loads(ok(tool, "-f", "json", scene_clip))
        del plain["input"], detection["input"]
        assert detection == plain
        assert ok(tool, "--thumbnails", tmp_path / "page", scene_clip) == ok(tool, scene_clip)


def rgb_frames(args: list[str], width: int, height: int) -> list[bytes]:
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *args, "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True,
                         env=foreign_tool_env(), timeout=120).stdout
    size = width * height * 3
    assert len(raw) % size == 0
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def mean_difference(a: bytes, b: bytes) -> float:
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class TestPicturesAreTheFramesNamed:
    def test_each_picture_is_closest_to_its_own_frame(self, tool, tmp_path):
        """Decoded with B-frames (output order differs from packet order) and scaled: every
        picture matches the frame of its number, as ffmpeg numbers decoded frames, better than
        either neighbour."""
        clip = tmp_path / "reordered.mp4"
        ffmpeg("-filter_complex", two_scenes("480x270", 1.2), "-c:v", "libx264", "-bf", "3",
               str(clip))
        ok(tool, "--thumbnails", tmp_path / "page", clip)
        pictures = sorted((tmp_path / "page").glob("frame-*.png"))
        shown = [int(p.stem.split("-")[1]) for p in pictures]
        assert shown[0] == 0 and len(shown) >= 3
        assert {png_size(p) for p in pictures} == {(320, 180)}

        wanted = sorted({n + d for n in shown for d in (-1, 0, 1) if 0 <= n + d < 60})
        select = "+".join(f"eq(n\\,{n})" for n in wanted)
        reference = dict(zip(wanted, rgb_frames(
            ["-i", str(clip), "-vf", f"select={select},scale=320:180:flags=bicubic",
             "-fps_mode", "passthrough"], 320, 180)))
        for number, picture in zip(shown, pictures):
            own = rgb_frames(["-i", str(picture)], 320, 180)[0]
            distance = {n: mean_difference(own, reference[n])
                        for n in (number - 1, number, number + 1) if n in reference}
            assert min(distance, key=distance.get) == number, (number, distance)
            assert distance[number] < 2.0, (number, distance)


@pytest.mark.parametrize("size, sar, shown", [
    ("640x360", "1", (320, 180)),
    ("720x576", "16/15", (320, 240)),   # anamorphic PAL: displayed 768 x 576
    ("200x100", "1", (200, 100)),       # never enlarged
    ("90x160", "1", (90, 160)),
    ("1000x20", "1", (320, 6)),
])
def test_picture_size_keeps_the_displayed_aspect(tool, tmp_path, size, sar, shown):
    clip = tmp_path / "clip.mkv"
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=s={size}:r=25:d=0.2,setsar={sar}", "-c:v", "ffv1",
           str(clip))
    ok(tool, "--thumbnails", tmp_path / "page", clip)
    assert png_size(tmp_path / "page" / "frame-000000.png") == shown


class TestRefusedInputs:
    @pytest.mark.parametrize("input, reason", [
        ("-", "standard input"),
        ("pipe:0", "a pipe"),
        ("fd:0", "a file descriptor"),
        ("http://127.0.0.1:9/clip.mp4", "a network or protocol URL (http:)"),
        ("concat:a.mp4|b.mp4", "a network or protocol URL (concat:)"),
        ("subfile,,start,0,end,0,,:clip.mp4", "a network or protocol URL (subfile:)"),
        ("/dev/zero", "a character device"),
        ("file:/dev/null", "a character device"),
        ("FIFO", "a FIFO"),
    ])
    def test_input_that_cannot_be_read_twice(self, tool, tmp_path, input, reason):
        if input == "FIFO":
            input = str(tmp_path / "fifo")
            os.mkfifo(input)
        result = run(tool, "--thumbnails", tmp_path / "page", input)
        assert result.returncode == 2
        assert (f"tarnvel: --thumbnails needs an input that can be read twice; '{input}' is "
                f"{reason}\n").encode() in result.stderr
        assert not (tmp_path / "page").exists()

    def test_a_single_input(self, tool, scene_clip, tmp_path):
        result = run(tool, "-f", "json", "--thumbnails", tmp_path / "page", scene_clip,
                     scene_clip)
        assert result.returncode == 2
        assert b"--thumbnails takes a single input" in result.stderr

    @pytest.mark.parametrize("output", ["page/index.html", "page/../page/frame-000040.png"])
    def test_output_that_is_a_page_file(self, tool, scene_clip, tmp_path, output):
        result = run(tool, "--thumbnails", "page", "-o", output, scene_clip, cwd=tmp_path)
        assert result.returncode == 2
        assert f"'{output}' is both the output and a file of the --thumbnails page".encode() \
            in result.stderr

    @pytest.mark.parametrize("spelling", ["file:{}", "./{}"])
    def test_local_file_spellings_are_read(self, tool, scene_clip, tmp_path, spelling):
        os.symlink(scene_clip, tmp_path / "clip.mp4")
        result = run(tool, "--thumbnails", "page", spelling.format("clip.mp4"), cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "page" / "index.html").is_file()


def listing(directory: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir()) if p.is_file()}


class TestPageFilesAreOutputs:
    @pytest.mark.parametrize("name, how", [
        ("index.html", "symlink"), ("frame-000040.png", "symlink"),
        ("frame-000000.png", "hard link"),
    ])
    def test_a_page_file_that_is_the_input(self, tool, scene_clip, tmp_path, name, how):
        clip = tmp_path / "clip.mp4"
        clip.write_bytes(scene_clip.read_bytes())
        page = tmp_path / "page"
        page.mkdir()
        (os.symlink if how == "symlink" else os.link)(clip, page / name)
        result = run(tool, "--thumbnails", page, clip)
        assert result.returncode == 2
        assert f"'{page / name}' is both an input and an output".encode() in result.stderr
        assert clip.read_bytes() == scene_clip.read_bytes()

    def test_a_failed_picture_keeps_the_old_page(self, tool, scene_clip, tmp_path):
        page = tmp_path / "page"
        page.mkdir()
        (page / "index.html").write_text("old page")
        (page / "frame-000040.png").mkdir()  # the second scene's picture cannot be written
        result = run(tool, "--thumbnails", page, scene_clip)
        assert result.returncode == 11, result.stderr
        assert b"failed to create output file" in result.stderr
        assert result.stdout == b""  # no cut list claims a run whose page failed
        assert (page / "index.html").read_text() == "old page"
        assert not [p for p in page.iterdir() if p.name.startswith(".")]  # no temporaries

    def test_a_failed_run_writes_nothing(self, tool, broken_png, tmp_path):
        page = tmp_path / "page"
        page.mkdir()
        (page / "index.html").write_text("old page")
        result = run(tool, "--thumbnails", page, broken_png)
        assert result.returncode == 12, result.stderr
        assert listing(page) == {"index.html": b"old page"}

    def test_page_replaced_in_place_keeps_its_mode(self, tool, scene_clip, tmp_path):
        page = tmp_path / "page"
        page.mkdir()
        (page / "index.html").write_text("old page")
        os.chmod(page / "index.html", 0o640)
        ok(tool, "--thumbnails", page, scene_clip)
        assert stat.S_IMODE(os.stat(page / "index.html").st_mode) == 0o640
        assert (page / "index.html").read_text().startswith("<!DOCTYPE html>")
        assert sorted(listing(page)) == ["frame-000000.png", "frame-000039.png",
                                         "frame-000040.png", "frame-000079.png",
                                         "frame-000080.png", "index.html"]


def test_a_signal_during_the_second_pass_leaves_no_page(tool, spawn, tmp_path):
    """The pictures' pass is stopped by the run's interruption hook like the detection: no
    page, no temporary files, no output, the signal's status."""
    clip = tmp_path / "late_cut.mp4"
    ffmpeg("-filter_complex", scenes("1280x720", 25, ("testsrc2", 16), ("mandelbrot", 0.4)),
           "-c:v", "libx264", "-preset", "ultrafast", str(clip))
    page = tmp_path / "page"
    process = spawn(tool, "--thumbnails", page, clip)
    # The first picture is written as soon as the second pass decodes frame 0; the next one
    # needs hundreds of frames more.
    deadline = time.monotonic() + 60
    while not (page / "frame-000000.png").exists() and process.poll() is None:
        assert time.monotonic() < deadline, "the second pass never started"
        time.sleep(0.01)
    process.send_signal(signal.SIGTERM)
    stdout, _ = process.communicate(timeout=30)
    assert process.returncode == 128 + signal.SIGTERM
    assert stdout == b""
    assert sorted(p.name for p in page.iterdir()) == ["frame-000000.png"]


# Drops the cuts of the scenes numbered in `dropped` (from 0) and saves with the button for
# `format`; returns what the page offers.
EDIT_AND_SAVE = """(dropped, format) => {
  for (const box of document.querySelectorAll("input.keep")) {
    if (dropped.includes(Number(box.dataset.scene))) {
      box.checked = false;
      box.dispatchEvent(new Event("change"));
    }
  }
  document.querySelector(`button[data-format="${format}"]`).click();
  return [...document.querySelectorAll("button[data-format]")].map(b => b.dataset.format);
}"""


def saved_from_page(page: Path, downloads: Path, dropped: list[int], format: str,
                    name: str) -> tuple[list[str], bytes]:
    """Opens the page in the browser, drops the cuts, presses the format's button and returns
    the formats offered and the file the browser downloaded."""
    if chromium_path() is None:
        pytest.fail("the browser test needs Chromium (scripts/setup.sh installs it)")
    with HeadlessChromium(timeout=60) as browser:
        browser.send("Browser.setDownloadBehavior", behavior="allow",
                     downloadPath=str(downloads))
        target = browser.send("Target.createTarget", url="about:blank")["targetId"]
        session = browser.send("Target.attachToTarget", targetId=target,
                               flatten=True)["sessionId"]
        browser.send("Page.enable", session)
        browser.send("Page.navigate", session, url=page.resolve().as_uri())
        browser.wait_for_event("Page.loadEventFired", session)
        result = browser.send("Runtime.evaluate", session, returnByValue=True,
                              expression=f"({EDIT_AND_SAVE})({json.dumps(dropped)}, "
                                         f"{json.dumps(format)})")
        assert "exceptionDetails" not in result, result
        target_file = downloads / name
        deadline = time.monotonic() + 30
        while not target_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert target_file.exists(), sorted(p.name for p in downloads.iterdir())
        return result["result"]["value"], target_file.read_bytes()


def without_cuts(format: str, full: bytes, cuts: list[int], dropped: list[int]) -> bytes:
    """The tool's own output for all cuts with the dropped scenes' cuts taken out."""
    gone = {str(cuts[k]) for k in dropped}
    if format == "force_key_frames":
        times = full.decode().rstrip("\n").split(",")
        return (",".join(t for k, t in enumerate(times) if k not in dropped) + "\n").encode()
    lines = full.decode().splitlines(keepends=True)
    return "".join(line for line in lines if line.split()[0] not in gone).encode()


class TestEditedListsInBrowser:
    @pytest.mark.parametrize("format", ["cuts", "keyframes", "qpfile", "force_key_frames"])
    def test_dropped_cuts_leave_the_tools_list_of_the_rest(self, tool, scene_clip, tmp_path,
                                                           format):
        ok(tool, "--thumbnails", tmp_path / "page", scene_clip)
        cuts = json.loads(ok(tool, "-f", "json", scene_clip))["cut_frames"]
        assert len(cuts) == 3
        dropped = [0, 2]
        downloads = tmp_path / "downloads"
        downloads.mkdir()
        suffix = {"cuts": ".cuts.txt", "keyframes": ".keyframes.txt", "qpfile": ".qpfile",
                  "force_key_frames": ".force_key_frames.txt"}[format]
        offered, saved = saved_from_page(tmp_path / "page" / "index.html", downloads, dropped,
                                         format, scene_clip.name + suffix)
        assert offered == ["cuts", "keyframes", "qpfile", "force_key_frames"]
        full = ok(tool, "-f", format, scene_clip)
        assert saved == without_cuts(format, full, cuts, dropped)
        assert saved != full
