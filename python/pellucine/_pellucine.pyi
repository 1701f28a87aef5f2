"""Type hints of the compiled module; pellucine.Pellucine documents the effect."""

from typing import Optional

import numpy as np
import numpy.typing as npt

__version__: str

class Effect:
    def __init__(self, dust: float, dry_wet: float, seed: Optional[int]) -> None: ...
    def process(self, audio: npt.NDArray[np.floating], out: Optional[npt.NDArray[np.floating]]
                ) -> npt.NDArray[np.floating]: ...
    def reset(self, seed: Optional[int]) -> None: ...
    def copy(self) -> Effect: ...
    dust: float
    dry_wet: float
    state: bytes
