"""Benchmark footage made from photographs, and a noisy counterpart, with the ffmpeg command.

make_photo_clip: about a minute of 1920x1080 H.264 at 24 fps from the photographs of the
mate-backgrounds package, each panned and zoomed for a few seconds (hard cuts between them),
with a little grain: the motion a camera gives on real pictures. make_noisy_clip: a test pattern
under strong noise, where block matching has least to go on. Both are made once and kept: an
existing file is returned as it is.

raw_gray_pairs writes pairs of consecutive decoded frames, spread over a clip, as raw 8-bit
luma (-pix_fmt gray): the form bench/kernels_bench.cpp reads.

Command line:
  photo_clip.py photo OUT.mkv [--seconds S] [--size WxH] [--fps F]
  photo_clip.py noisy OUT.mkv [--seconds S] [--size WxH] [--fps F]
  photo_clip.py gray CLIP OUT.gray [--every N] [--pairs N]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

PHOTO_DIR = Path("/usr/share/backgrounds/mate/nature")
SCENE_SECONDS = 5  # a hard cut every five seconds
H264 = ("-c:v", "libx264", "-preset", "medium", "-crf", "20", "-g", "240", "-pix_fmt", "yuv420p")


def photographs(directory: Path = PHOTO_DIR) -> list[Path]:
    """The package's photographs, in a fixed order."""
    found = sorted(p for p in directory.glob("*.jpg") if p.is_file())
    if not found:
        raise FileNotFoundError(
            f"no photographs in {directory}: install the Debian package mate-backgrounds "
            "(scripts/setup.sh does)"
        )
    return found


# Pan and zoom of each scene, by scene number: (zoom expression, x expression, y expression) of
# zoompan, with `on` the output frame number of the scene.
_MOVES = (
    ("1+0.0012*on", "iw/2-(iw/zoom/2)", "ih/2-(ih/zoom/2)"),            # slow zoom in
    ("1.25", "(iw-iw/zoom)*on/{n}", "(ih-ih/zoom)/2"),                   # pan right
    ("1.3-0.0012*on", "iw/2-(iw/zoom/2)", "ih/2-(ih/zoom/2)"),           # zoom out
    ("1.25", "(iw-iw/zoom)/2", "(ih-ih/zoom)*(1-on/{n})"),               # tilt up
    ("1.1+0.0008*on", "(iw-iw/zoom)*on/{n}", "(ih-ih/zoom)*on/{n}"),    # diagonal drift
)


def _run(command: list[str]) -> None:
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"ffmpeg failed ({result.returncode}): {result.stderr[-2000:]}")


def _finish(path: Path, command: list[str]) -> Path:
    """Runs `command` writing to a temporary name beside `path`, then moves it into place."""
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, partial = tempfile.mkstemp(prefix=path.stem + ".", suffix=path.suffix, dir=path.parent)
    os.close(fd)
    try:
        _run(command + ["-y", partial])
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    return path


def make_photo_clip(path: str | os.PathLike, seconds: float = 60, width: int = 1920,
                    height: int = 1080, fps: int = 24) -> Path:
    """The photograph clip at `path` (made when missing); returns its path."""
    path = Path(path)
    if path.exists():
        return path
    photos = photographs()
    scenes = max(1, round(seconds / SCENE_SECONDS))
    frames = max(1, round(seconds * fps / scenes))
    inputs: list[str] = []
    chains: list[str] = []
    # Scaled to 1.5 times the output first, so that zoompan has detail to move over.
    big_w, big_h = width * 3 // 2 // 2 * 2, height * 3 // 2 // 2 * 2
    for i in range(scenes):
        inputs += ["-i", str(photos[i % len(photos)])]
        z, x, y = (e.format(n=frames) for e in _MOVES[i % len(_MOVES)])
        chains.append(
            f"[{i}:v]scale={big_w}:{big_h}:force_original_aspect_ratio=increase,"
            f"crop={big_w}:{big_h},setsar=1,"
            f"zoompan=z='{z}':x='{x}':y='{y}':d={frames}:s={width}x{height}:fps={fps},"
            f"format=yuv420p[s{i}]"
        )
    joined = "".join(f"[s{i}]" for i in range(scenes))
    graph = ";".join(chains) + f";{joined}concat=n={scenes}:v=1:a=0,noise=c0s=5:c0f=t[out]"
    return _finish(path, ["ffmpeg", "-v", "error", *inputs, "-filter_complex", graph,
                          "-map", "[out]", *H264, "-r", str(fps)])


def make_noisy_clip(path: str | os.PathLike, seconds: float = 10, width: int = 1920,
                    height: int = 1080, fps: int = 24) -> Path:
    """A moving test pattern under strong temporal noise at `path` (made when missing)."""
    path = Path(path)
    if path.exists():
        return path
    source = f"testsrc2=s={width}x{height}:r={fps}:d={seconds},noise=c0s=40:c0f=t+u"
    return _finish(path, ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, *H264])


def raw_gray_pairs(clip: str | os.PathLike, out: str | os.PathLike, every: int = 60,
                   pairs: int | None = None) -> Path:
    """Pairs of consecutive frames (n, n + 1 for n = 0, every, 2 every, ...) of `clip` as raw
    gray bytes at `out`, one frame after the other; at most `pairs` pairs when given. Made when
    missing."""
    out = Path(out)
    if out.exists():
        return out
    limit = ["-frames:v", str(2 * pairs)] if pairs else []
    return _finish(out, ["ffmpeg", "-v", "error", "-i", str(clip),
                         "-vf", f"select='lt(mod(n\\,{every})\\,2)'", "-fps_mode", "passthrough",
                         *limit, "-pix_fmt", "gray", "-f", "rawvideo"])


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("photo", "noisy"):
        p = sub.add_parser(name)
        p.add_argument("out")
        p.add_argument("--seconds", type=float, default=60 if name == "photo" else 10)
        p.add_argument("--size", default="1920x1080")
        p.add_argument("--fps", type=int, default=24)
    g = sub.add_parser("gray")
    g.add_argument("clip")
    g.add_argument("out")
    g.add_argument("--every", type=int, default=60)
    g.add_argument("--pairs", type=int, default=None)
    args = parser.parse_args(argv)
    if args.command == "gray":
        print(raw_gray_pairs(args.clip, args.out, args.every, args.pairs))
        return 0
    width, height = (int(v) for v in args.size.lower().split("x"))
    make = make_photo_clip if args.command == "photo" else make_noisy_clip
    print(make(args.out, args.seconds, width, height, args.fps))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
