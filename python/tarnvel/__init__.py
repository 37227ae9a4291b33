"""Scene-cut (keyframe) detection for video.

``detect(path)`` decodes the best video stream of a file or URL, judges every frame and returns
a :class:`Detection`: the cut frames and their times, the stream's frame rate and frame count,
the detector's raw per-frame decisions, and every output format of the ``tarnvel`` command
through :meth:`Detection.render`. The package shares its native core with ``tarnvel_rs``: the
results are the same, and calls on several threads run side by side.
"""

import collections
import enum
import math
import numbers
import os
import sys
from fractions import Fraction
from concurrent.futures import Future, ThreadPoolExecutor
from typing import (TYPE_CHECKING, Callable, Deque, Iterable, Iterator, List, NamedTuple,
                    NoReturn, Optional, Sequence, Tuple, TypeVar, Union)

if sys.platform == "win32":
    # The native core sits beside tarnvel_rs, one folder up, where Windows does not look for
    # what this package's module loads; the handle is kept for the life of the process.
    _core_folder = os.add_dll_directory(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from . import _native  # noqa: E402
from ._version import __version__  # noqa: E402

__all__ = ["Detection", "DetectionError", "ErrorCategory", "FORMATS", "InputReads", "Scene",
           "detect", "detect_all", "input_reads", "output_dir_files", "__version__"]

#: The names :meth:`Detection.render` takes, as the command's ``-f``, in the order of its --help.
FORMATS: Tuple[str, ...] = _native.formats()


# One member per category of the native core, named after the name the command's json error
# lines give it (its value): CONFIGURATION = "configuration", INPUT_OUTPUT = "input_output", ...
# The members are made from the native table; type checkers cannot run that, so they read the
# same members spelled out below, which tests/python/test_types.py holds to the native table.
if TYPE_CHECKING:
    class ErrorCategory(enum.Enum):
        CONFIGURATION = "configuration"
        INPUT_OUTPUT = "input_output"
        DECODE = "decode"
        UNSUPPORTED = "unsupported"
        INTERNAL = "internal"
else:
    ErrorCategory = enum.Enum("ErrorCategory",
                              [(name.upper(), name) for name in _native.error_categories()],
                              module=__name__, qualname="ErrorCategory")
ErrorCategory.__doc__ = """What kind of failure a :class:`DetectionError` is; the value is the name
the command's json error lines give the category."""


class DetectionError(RuntimeError):
    """A run (or a rendering) failed: ``category`` says how, ``message`` says what. ``str()``
    gives the category's prefix and the message, the text ``tarnvel_rs`` raises."""

    def __init__(self, category: ErrorCategory, message: str, text: str) -> None:
        super().__init__(text)
        self.category = category
        self.message = message

    def __reduce__(self) -> Tuple[type, Tuple[ErrorCategory, str, str]]:
        return (type(self), (self.category, self.message, str(self)))


def _raise_failure(failure: "_native._Failure") -> NoReturn:
    _, category, message, text = failure
    raise DetectionError(ErrorCategory(category), message, text)


class Scene(NamedTuple):
    """One scene: its first and last frame (inclusive) and the seconds from the stream's start
    at which it starts and ends, as the csv format gives them; a time is None where it is
    unknown. A scene ends where the next one starts, the last one when its last frame stops
    showing."""

    first_frame: int
    last_frame: int
    start_time: Optional[float]
    end_time: Optional[float]


class Detection:
    """The outcome of one :func:`detect` run, a value: immutable, compared by what it holds
    (and by the input name, which the formats print), hashable and picklable, so that it can
    come back from another process and still :meth:`render`.

    ``cut_frames``: the first frame of every scene, ascending, starting with 0.
    ``cut_times``: each cut's time in seconds from the stream's start, as the json format gives
    it, or None where the frame has no timestamp.
    ``scenes``: a :class:`Scene` per cut.
    ``frame_times``: every decoded frame's time in seconds from the stream's start, or None
    where the frame has no timestamp.
    ``frame_rate``: the stream's average frame rate, or None when it is unknown.
    ``frame_count``: the frames decoded and judged.
    ``decisions``: the detector's raw decision for every frame (True: a keyframe), before the
    cuts are chosen from them.
    ``skipped_packets``: the packets the decoder refused as damaged and the run passed over
    (always 0 with ``strict``). Frame numbers count decoded frames, so where this is not 0 they
    differ from those of tools that count packets.
    ``input``: the input's name, as :meth:`render` prints it.

    A Detection also knows the local files its run opened, so that :meth:`write` never
    replaces one of them: by file identity on the machine that ran it, and by name (absolute,
    symlinks followed) after a pickle, since identities hold on one machine only. These do not
    take part in comparing Detections.

    The sequences are tuples.
    """

    __slots__ = ("_result", "_state", "_input", "_cut_frames", "_decisions", "_cut_times",
                 "_frame_rate", "_skipped_packets", "_scenes", "_frame_times", "_opened")

    _result: object
    _state: Optional["_native._State"]
    _input: str
    _cut_frames: Tuple[int, ...]
    _decisions: Tuple[bool, ...]
    _cut_times: Tuple[Optional[float], ...]
    _frame_rate: Optional[Fraction]
    _skipped_packets: int
    _scenes: Tuple[Scene, ...]
    _frame_times: Tuple[Optional[float], ...]
    _opened: "_native._Opened"

    def __init__(self, result: object, input_name: str,
                 state: Optional["_native._State"] = None,
                 opened: "_native._Opened" = ()) -> None:
        """Made by :func:`detect` and by unpickling, from the native result."""
        cut_frames, decisions, cut_times, rate, skipped, scenes, frame_times = \
            _native.values(result)
        fields = {
            "_result": result, "_state": state, "_input": input_name, "_cut_frames": cut_frames,
            "_decisions": decisions, "_cut_times": cut_times,
            "_frame_rate": Fraction(*rate) if rate is not None else None,
            "_skipped_packets": skipped, "_scenes": tuple(Scene(*scene) for scene in scenes),
            "_frame_times": frame_times, "_opened": opened,
        }
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    @property
    def cut_frames(self) -> Tuple[int, ...]:
        return self._cut_frames

    @property
    def cut_times(self) -> Tuple[Optional[float], ...]:
        return self._cut_times

    @property
    def scenes(self) -> Tuple[Scene, ...]:
        return self._scenes

    @property
    def frame_times(self) -> Tuple[Optional[float], ...]:
        return self._frame_times

    @property
    def frame_rate(self) -> Optional[Fraction]:
        return self._frame_rate

    @property
    def frame_count(self) -> int:
        return len(self._decisions)

    @property
    def decisions(self) -> Tuple[bool, ...]:
        return self._decisions

    @property
    def skipped_packets(self) -> int:
        return self._skipped_packets

    @property
    def input(self) -> str:
        return self._input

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
        if rendered[0] is False:
            _raise_failure(rendered)
        return rendered[1]

    def write(self, path: Union[str, "os.PathLike[str]"], format: str) -> None:
        """Writes :meth:`render`'s bytes to the file ``path`` as the ``tarnvel`` command writes
        its ``-o`` output: through a hidden temporary file beside it, renamed over it once
        complete (keeping the old file's permission bits), so that readers see the old file or
        the new one and a failure leaves the old one. A symlink is written through, a device
        or FIFO written in place.

        Raises ValueError with the command's message ``'<path>' is both an input and an output``
        when ``path`` is a file the run opened, and :class:`DetectionError` (INPUT_OUTPUT) with
        the command's message when the file cannot be written; TypeError and ValueError as
        :meth:`render` does for the format."""
        target = os.fsencode(_path_text(path))
        content = self.render(format)
        written = _native.write(target, content, self._opened)
        if written[0] is True:
            return
        if len(written) == 2:
            raise ValueError(os.fsdecode(written[1]))
        _raise_failure(written)

    def _value(self) -> Tuple[str, "_native._State"]:
        # Everything a rendering reads, fetched once: the formats print the input's name too.
        if self._state is None:
            object.__setattr__(self, "_state", _native.state(self._result))
        assert self._state is not None
        return self._input, self._state

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Detection):
            return NotImplemented
        return self is other or self._value() == other._value()

    def __hash__(self) -> int:
        return hash(self._value())

    def __reduce__(self) -> Tuple[Callable[[str, "_native._State", Tuple[bytes, ...]],
                                           "Detection"],
                                  Tuple[str, "_native._State", Tuple[bytes, ...]]]:
        # The names of the opened files only: their identities mean nothing on another machine.
        names = tuple(name for name, _ in self._opened if name)
        return (_restore_detection, self._value() + (names,))

    def __copy__(self) -> "Detection":
        return self

    def __deepcopy__(self, memo: object) -> "Detection":
        return self

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"a Detection cannot be changed: {name}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"a Detection cannot be changed: {name}")

    def __repr__(self) -> str:
        return (f"<Detection of {self._input!r}: {self.frame_count} frames, "
                f"{len(self._cut_frames)} scenes>")


def _restore_detection(input_name: str, state: "_native._State",
                       opened_names: Tuple[bytes, ...] = ()) -> Detection:
    """A pickled :class:`Detection` back; ValueError for a state no run made."""
    if not isinstance(input_name, str):
        raise ValueError("not the state of a tarnvel.Detection: input name")
    if not isinstance(opened_names, tuple) or \
            not all(isinstance(name, bytes) for name in opened_names):
        raise ValueError("not the state of a tarnvel.Detection: opened files")
    opened = tuple((name, None) for name in opened_names)
    return Detection(_native.restore(state), input_name, state, opened)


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


def _checked_options(native_res: bool, hwdec: Optional[str],
                     progress: Optional[Callable[[int, Optional[int]], object]],
                     timeout: Optional[float], strict: bool) -> Optional[float]:
    """Refuses a bad option of detect(); the timeout in seconds."""
    _check_flag("native_res", native_res)
    _check_flag("strict", strict)
    if hwdec is not None and not isinstance(hwdec, str):
        raise TypeError(f"hwdec must be a str or None, not {type(hwdec).__name__}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")
    return _timeout_seconds(timeout)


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
    the run works, and so do other runs of this package and of ``tarnvel_rs``.
    """
    text = _path_text(path)
    seconds = _checked_options(native_res, hwdec, progress, timeout, strict)
    outcome = _native.detect(text, native_res, hwdec, progress, seconds, strict)
    if outcome[0] is False:
        _raise_failure(outcome)
    return Detection(outcome[1], text, opened=outcome[2])


_Path = TypeVar("_Path", bound=Union[str, "os.PathLike[str]"])


def _job_count(jobs: Optional[int]) -> int:
    if jobs is None:
        return os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be an int or None, not {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    return jobs


def detect_all(paths: Iterable[_Path], jobs: Optional[int] = None, *, native_res: bool = False,
               hwdec: Optional[str] = None, timeout: Optional[float] = None,
               strict: bool = False) -> Iterator[Tuple[_Path, Union[Detection, DetectionError]]]:
    """Runs :func:`detect` on every path, up to ``jobs`` at once (None: one per logical
    processor), as the command's ``-j`` does, and yields ``(path, outcome)`` in the order of
    ``paths``: the :class:`Detection`, or the :class:`DetectionError` the run failed with.
    The other arguments mean what they mean for :func:`detect`.

    A bad argument raises at once; a bad path raises where it is yielded, and so does anything
    other than a DetectionError (a MemoryError, a KeyboardInterrupt). Paths are read as the
    runs go; leaving the loop early lets the runs already started finish and starts no more.
    """
    workers = _job_count(jobs)
    _checked_options(native_res, hwdec, None, timeout, strict)

    def run(path: _Path) -> Union[Detection, DetectionError]:
        try:
            return detect(path, native_res=native_res, hwdec=hwdec, timeout=timeout,
                          strict=strict)
        except DetectionError as error:
            return error

    return _outcomes_in_order(paths, run, workers)


_Outcome = TypeVar("_Outcome")


def _outcomes_in_order(paths: Iterable[_Path], run: Callable[[_Path], _Outcome],
                       workers: int) -> Iterator[Tuple[_Path, _Outcome]]:
    # Twice as many runs queued as there are workers: a worker that finishes early finds the
    # next input waiting, while the results wait for their turn to be yielded.
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="tarnvel") as executor:
        pending: Deque[Tuple[_Path, "Future[_Outcome]"]] = collections.deque()
        try:
            for path in paths:
                pending.append((path, executor.submit(run, path)))
                if len(pending) >= 2 * workers:
                    done_path, future = pending.popleft()
                    yield done_path, future.result()
            while pending:
                done_path, future = pending.popleft()
                yield done_path, future.result()
        finally:
            for _, future in pending:
                future.cancel()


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
    if planned[0] is False:
        raise ValueError(os.fsdecode(planned[1]))
    return [os.fsdecode(file) for file in planned[1]]
