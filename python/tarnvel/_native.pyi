# The native part of the package; the package's own functions check the arguments.
from typing import Callable, Literal, Optional, Tuple, Union

_Failure = Tuple[Literal[False], str, str, str]
_Rate = Optional[Tuple[int, int]]
_SceneValues = Tuple[int, int, Optional[float], Optional[float]]
# (cut_frames, decisions, cut_times, frame_rate, skipped_packets, scenes, frame_times)
_Values = Tuple[Tuple[int, ...], Tuple[bool, ...], Tuple[Optional[float], ...], _Rate, int,
                Tuple[_SceneValues, ...], Tuple[Optional[float], ...]]
# (cut_frames, decisions, frame_timestamps, frame_rate, time_base, start_time,
#  file_start_microseconds, skipped_packets)
_State = Tuple[Tuple[int, ...], Tuple[bool, ...], Tuple[Optional[int], ...], _Rate,
              Tuple[int, int], Optional[int], Optional[int], int]

def detect(path: str, native_res: bool, hwdec: Optional[str],
           progress: Optional[Callable[[int, Optional[int]], object]],
           timeout: Optional[float], strict: bool
           ) -> Union[Tuple[Literal[True], object], _Failure]: ...
def values(result: object) -> _Values: ...
def state(result: object) -> _State: ...
def restore(state: _State) -> object: ...
def render(result: object, format: str,
           input: str) -> Union[Tuple[Literal[True], bytes], _Failure]: ...
def formats() -> Tuple[str, ...]: ...
def error_categories() -> Tuple[str, ...]: ...
