# The types of the extension module tarnvel_rs, installed beside it as its stub package.
from typing import List, Optional

__all__ = ["detect_frames", "detect_pass"]

def detect_frames(input: str, native_res: bool = False, hwdec: Optional[str] = None) -> List[int]: ...
def detect_pass(input: str, native_res: bool = False, hwdec: Optional[str] = None) -> str: ...
