"""The recipes of the project's sample clips: scenes from lavfi sources joined by hard cuts, as
the arguments of an ffmpeg command. The test suites, the demo, the Windows comparison and the
benchmark footage all make their clips from here. Nothing here runs ffmpeg but the command line
(for scripts/demo.sh):

    clip_recipes.py demo OUT.mkv      four one-second scenes at 25 fps, new scenes at 0, 25, 50, 75
"""

from __future__ import annotations

import subprocess
import sys

# Three scenes of 40 frames at 25 fps: a moving pattern, a fractal zoom, scrolling bars (the
# scrolling keeps the last scene from being one still picture).
THREE_SCENES = (("testsrc2", 1.6), ("mandelbrot", 1.6), ("smptebars,scroll=horizontal=0.01", 1.6))

# The demo's sample: four scenes that share nothing.
DEMO_SCENES = (("testsrc2", 1), ("smptebars", 1), ("mandelbrot", 1), ("rgbtestsrc", 1))

QUIET_FFMPEG = ("ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y")


def joined_scenes(*scenes) -> str:
    """A filter graph that plays each (filter chain, seconds) of `scenes` for its seconds, one
    after the other: every join is a hard cut."""
    chains = [f"{chain},trim=duration={seconds}[s{k}]" for k, (chain, seconds) in enumerate(scenes)]
    labels = "".join(f"[s{k}]" for k in range(len(scenes)))
    return ";".join(chains) + f";{labels}concat=n={len(scenes)}:v=1:a=0,format=yuv420p"


def scenes(size, rate, *sources) -> str:
    """joined_scenes of lavfi sources at one size and rate. Each source is (name, seconds), the
    name followed by options of its own after a colon and by filters after a comma:
    ("color:c=0x3060a0", 1.2), ("smptebars,scroll=horizontal=0.01", 1.6)."""
    chains = []
    for source, seconds in sources:
        first, comma, filters = source.partition(",")
        name, colon, options = first.partition(":")
        chains.append((f"{name}=s={size}:r={rate}{colon}{options}{comma}{filters}", seconds))
    return joined_scenes(*chains)


def two_scenes(size, seconds, rate=25) -> str:
    """A test pattern, then a fractal, each `seconds` long; one hard cut."""
    return scenes(size, rate, ("testsrc2", seconds), ("mandelbrot", seconds))


def mpeg4_scenes(size, rate, *sources) -> list[str]:
    """The ffmpeg arguments of a small, high-quality MPEG-4 clip of `sources`, but for the
    output's name and any options of its own."""
    return ["-f", "lavfi", "-i", scenes(size, rate, *sources), "-c:v", "mpeg4", "-q:v", "2"]


def main(arguments: list[str]) -> int:
    if len(arguments) != 2 or arguments[0] != "demo":
        print(__doc__.rsplit("\n\n", 1)[1], file=sys.stderr)
        return 2
    command = [*QUIET_FFMPEG, *mpeg4_scenes("320x240", 25, *DEMO_SCENES), arguments[1]]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
