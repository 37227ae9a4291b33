# The native part of the package; the package's own functions check the arguments.
from typing import Callable, Optional, Tuple, Union

_Failure = Tuple[bool, str, str, str]

def detect(path: str, native_res: bool, hwdec: Optional[str],
           progress: Optional[Callable[[int, Optional[int]], object]],
           timeout: Optional[float], strict: bool) -> Union[tuple, _Failure]: ...
def render(result: object, format: str, input: str) -> Union[Tuple[bool, bytes], _Failure]: ...
def formats() -> Tuple[str, ...]: ...
