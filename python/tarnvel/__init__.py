"""Scene-cut (keyframe) detection for video.

``detect(path)`` decodes the best video stream of a file or URL, judges every frame and returns
a :class:`Detection`: the cut frames and their times, the stream's frame rate and frame count,
the detector's raw per-frame decisions, and every output format of the ``tarnvel`` command
through :meth:`Detection.render`. The package shares its native core with ``tarnvel_rs``: the
results are the same, and calls of the two run one after another.
"""

import enum
import math
import numbers
import os
import sys
from fractions import Fraction
from typing import Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

if sys.platform == "win32":
    # The native core sits beside tarnvel_rs, one folder up, where Windows does not look for
    # what this package's module loads; the handle is kept for the life of the process.
    _core_folder = os.add_dll_directory(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from . import _native  # noqa: E402
from ._version import __version__  # noqa: E402

__all__ = ["Detection", "DetectionError", "ErrorCategory", "FORMATS", "InputReads", "detect",
           "input_reads", "output_dir_files", "__version__"]

#: The names :meth:`Detection.render` takes, as the command's ``-f``, in the order of its --help.
FORMATS: Tuple[str, ...] = _native.formats()


class ErrorCategory(enum.Enum):
    """What kind of failure a :class:`DetectionError` is; the value is the name the command's
    json error lines give the category."""

    CONFIGURATION = "configuration"
    INPUT_OUTPUT = "input_output"
    DECODE = "decode"
    UNSUPPORTED = "unsupported"
    INTERNAL = "internal"


class DetectionError(RuntimeError):
    """A run (or a rendering) failed: ``category`` says how, ``message`` says what. ``str()``
    gives the category's prefix and the message, the text ``tarnvel_rs`` raises."""

    def __init__(self, category: ErrorCategory, message: str, text: str) -> None:
        super().__init__(text)
        self.category = category
        self.message = message

    def __reduce__(self):
        return (type(self), (self.category, self.message, str(self)))


def _raise_failure(failure: tuple) -> None:
    _, category, message, text = failure
    raise DetectionError(ErrorCategory(category), message, text)


class Detection:
    """The outcome of one :func:`detect` run.

    ``cut_frames``: the first frame of every scene, ascending, starting with 0.
    ``cut_times``: each cut's time in seconds from the stream's start, as the json format gives
    it, or None where the frame has no timestamp.
    ``frame_rate``: the stream's average frame rate, or None when it is unknown.
    ``frame_count``: the frames decoded and judged.
    ``decisions``: the detector's raw decision for every frame (True: a keyframe), before the
    cuts are chosen from them.
    ``skipped_packets``: the packets the decoder refused as damaged and the run passed over
    (always 0 with ``strict``). Frame numbers count decoded frames, so where this is not 0 they
    differ from those of tools that count packets.
    """

    __slots__ = ("_result", "_input", "cut_frames", "cut_times", "frame_rate", "frame_count",
                 "decisions", "skipped_packets")

    cut_frames: List[int]
    cut_times: List[Optional[float]]
    frame_rate: Optional[Fraction]
    frame_count: int
    decisions: List[bool]
    skipped_packets: int

    def __init__(self, values: tuple, input_name: str) -> None:
        _, self._result, self.cut_frames, self.decisions, self.cut_times, rate, \
            self.skipped_packets = values
        self._input = input_name
        self.frame_rate = Fraction(*rate) if rate is not None else None
        self.frame_count = len(self.decisions)

    def render(self, format: str) -> bytes:
        """The bytes the ``tarnvel`` command writes for this input with ``-f format``, naming
        the input as ``os.fspath`` of the path given to :func:`detect`. Raises ValueError for
        an unknown format and :class:`DetectionError` where the format needs what the stream
        lacks (a timestamp, a frame rate), as the command fails such an input."""
        if not isinstance(format, str):
            raise TypeError(f"format must be a str, not {type(format).__name__}")
        if format not in FORMATS:
            raise ValueError(f"unknown format {format!r}; the formats are {', '.join(FORMATS)}")
        rendered = _native.render(self._result, format, self._input)
        if not rendered[0]:
            _raise_failure(rendered)
        return rendered[1]

    def __repr__(self) -> str:
        return (f"<Detection of {self._input!r}: {self.frame_count} frames, "
                f"{len(self.cut_frames)} scenes>")


def _path_text(path: Union[str, "os.PathLike[str]"]) -> str:
    if isinstance(path, bytes) or not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or an os.PathLike giving a str, "
                        f"not {type(path).__name__}")
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path must give a str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError("path must not contain a NUL character")
    return text


def _timeout_seconds(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError(f"timeout must be a number of seconds or None, "
                        f"not {type(timeout).__name__}")
    seconds = float(timeout)
    if not (seconds > 0 and math.isfinite(seconds)):
        raise ValueError(f"timeout must be a positive number of seconds, not {timeout!r}")
    return seconds


def _check_flag(name: str, value: object) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


def detect(path: Union[str, "os.PathLike[str]"], *, native_res: bool = False,
           hwdec: Optional[str] = None,
           progress: Optional[Callable[[int, Optional[int]], object]] = None,
           timeout: Optional[float] = None, strict: bool = False) -> Detection:
    """Detects the scene cuts of the best video stream of ``path`` (a file name or a URL, a
    ``str`` or an ``os.PathLike`` giving one).

    ``native_res``: judge the frames at their own size instead of the detector's default size.
    ``hwdec``: a hardware decoder's device type (``"vaapi"``, ...); None decodes in software.
    ``progress``: called as ``progress(frames_done, frames_expected)`` on the calling thread at
    most every 0.25 s while the run goes on and once after the last frame; ``frames_expected``
    is the stream's frame count, or None when the container gives none. An exception it raises
    ends the run and propagates unchanged.
    ``timeout``: seconds a read of the input may wait, as the command's ``--timeout``.
    ``strict``: fail at the first packet the decoder refuses as damaged, as the command's
    ``--strict``; otherwise such packets are passed over and counted in
    :attr:`Detection.skipped_packets`, and the frame numbers count the frames decoded.

    Raises :class:`DetectionError` when the run fails, TypeError or ValueError for a bad
    argument and MemoryError when the results do not fit in memory. Other threads go on while
    the run works; runs of this package and of ``tarnvel_rs`` take turns.
    """
    text = _path_text(path)
    native_res = _check_flag("native_res", native_res)
    strict = _check_flag("strict", strict)
    if hwdec is not None and not isinstance(hwdec, str):
        raise TypeError(f"hwdec must be a str or None, not {type(hwdec).__name__}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")
    values = _native.detect(text, native_res, hwdec, progress, _timeout_seconds(timeout), strict)
    if not values[0]:
        _raise_failure(values)
    return Detection(values, text)


class InputReads(NamedTuple):
    """What opening an input reads on this machine, told from its name before any run, by the
    rules the ``tarnvel`` command guards its outputs with.

    ``protocol``: the media library's protocol for the input, ``"file"`` for a plain path.
    ``paths``: the local files it may read (the path, the files inside ``file:``, ``async:``,
    ``concat:`` and the like, each existing file an image-sequence pattern stands for).
    ``descriptors``: the descriptors it reads (``pipe:N``).
    ``unseen``: some protocol on the way reads further names of its own choosing.
    """

    protocol: str
    paths: List[str]
    descriptors: List[int]
    unseen: bool


def input_reads(input: Union[str, "os.PathLike[str]"]) -> InputReads:
    """The local reads of ``input``, a path or URL as :func:`detect` takes it."""
    protocol, paths, descriptors, unseen = _native.input_reads(os.fsencode(_path_text(input)))
    return InputReads(protocol, [os.fsdecode(p) for p in paths], descriptors, unseen)


def output_dir_files(inputs: Sequence[Union[str, "os.PathLike[str]"]],
                     output_dir: Union[str, "os.PathLike[str]"], format: str = "cuts",
                     keep_folders: bool = False) -> List[str]:
    """The file ``tarnvel -f FORMAT --output-dir OUTPUT_DIR [--keep-folders]`` writes for each
    input, in input order, named exactly as the command names it. Two inputs whose files would
    be one file (however their folders are spelt) are a ValueError in the command's words."""
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {type(format).__name__}")
    if format not in FORMATS:
        raise ValueError(f"unknown format {format!r}; the formats are {', '.join(FORMATS)}")
    names = tuple(os.fsencode(_path_text(input)) for input in inputs)
    planned = _native.output_dir_files(names, format, os.fsencode(_path_text(output_dir)),
                                       _check_flag("keep_folders", keep_folders))
    if not planned[0]:
        raise ValueError(os.fsdecode(planned[1]))
    return [os.fsdecode(file) for file in planned[1]]
