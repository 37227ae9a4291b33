"""Prints, for every clip given, what both module functions and the tarnvel tool make of it:
the stand-alone checks compare these bytes between an installed wheel and a build.

    python run_outputs.py TOOL CLIP...
"""

import os
import subprocess
import sys

import tarnvel  # noqa: F401  (the package imports too, with its own native module)
import tarnvel_rs


def module_outputs(clip):
    for function in (tarnvel_rs.detect_frames, tarnvel_rs.detect_pass):
        for native_res in (False, True):
            try:
                result = function(clip, native_res=native_res)
            except Exception as error:  # the message is part of what must match
                result = f"{type(error).__name__}: {error}"
            print(f"{function.__name__} native_res={native_res}: {result!r}")
    # The wheels carry no hardware device: the run fails as it does wherever FFmpeg has none.
    try:
        result = tarnvel_rs.detect_frames(clip, hwdec="vaapi")
    except Exception as error:
        result = f"{type(error).__name__}: {error}"
    print(f"detect_frames hwdec=vaapi: {result!r}")


def tool_outputs(tool, clip):
    for output_format in ("cuts", "pass", "json"):
        run = subprocess.run([tool, "-f", output_format, clip], capture_output=True)
        print(f"tool -f {output_format}: status {run.returncode}")
        sys.stdout.flush()
        sys.stdout.buffer.write(run.stdout + run.stderr)
        print()


def closed_pipe_outcome(tool, clip):
    """Writing into a pipe nobody reads ends the program by SIGPIPE, started however."""
    reader, writer = os.pipe()
    os.close(reader)
    run = subprocess.run([tool, "-f", "pass", clip], stdout=writer, capture_output=False,
                         stderr=subprocess.PIPE)
    os.close(writer)
    print(f"tool into a closed pipe: status {run.returncode}")
    sys.stdout.flush()
    sys.stdout.buffer.write(run.stderr)


def main():
    tool, clips = sys.argv[1], sys.argv[2:]
    for clip in clips:
        print(f"== {clip.rsplit('/', 1)[-1]}")
        module_outputs(clip)
        tool_outputs(tool, clip)
        sys.stdout.flush()
    closed_pipe_outcome(tool, clips[0])


if __name__ == "__main__":
    main()
