"""The effect itself, in this process."""

from __future__ import annotations

import numbers
import operator
from typing import Optional, TypeVar, Union

import numpy as np
import numpy.typing as npt

from . import _pellucine

_Samples = TypeVar("_Samples", np.float32, np.float64)

_SEED_LIMIT = 2**32


def _unit_value(name: str, value: Union[float, numbers.Real]) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number from 0 to 1; got {type(value).__name__}")
    return float(value)


def _state_bytes(value: Union[bytes, bytearray, memoryview], what: str) -> bytes:
    """A state given as any bytes-like object, as bytes; `what` says what it must be."""
    try:
        return memoryview(value).tobytes()
    except TypeError:
        raise TypeError(f"state must be {what} (bytes, bytearray or memoryview); "
                        f"got {type(value).__name__}") from None


def _seed(seed: Optional[int]) -> Optional[int]:
    if seed is None:
        return None
    try:
        seed = operator.index(seed)
    except TypeError:
        raise TypeError(f"seed must be an integer from 0 to {_SEED_LIMIT - 1} or None; "
                        f"got {type(seed).__name__}") from None
    if not 0 <= seed < _SEED_LIMIT:
        raise ValueError(f"seed must be an integer from 0 to {_SEED_LIMIT - 1} or None; got {seed}")
    return seed


class Pellucine:
    """The Pellucine effect on stereo numpy arrays, in this process.

    ``Pellucine(dust=0.0, dry_wet=1.0, seed=None)`` is one instance of the
    effect, as a plug-in host would create it: it draws the seeds of its noise
    generators from the C library's ``rand()`` when it is made. With
    ``seed=N`` it calls ``srand(N)`` right before, exactly as
    ``pellucine render --seed N`` does, so that ``Pellucine(seed=7).process(x)``
    gives the bits of the file that ``pellucine render --seed 7`` writes.

    Dust and Dry/Wet take 0 to 1; a value outside is clamped and a NaN leaves
    the value as it was. They are kept as 32-bit floats, as in every plug-in
    format, so reading one back may give the nearest float32 of what was set.

    One instance is one stream: successive ``process`` calls continue it, as
    the blocks of a host do. An instance processes in one thread at a time;
    separate instances process in parallel, since processing releases the GIL.
    """

    __slots__ = ("_effect",)

    def __init__(self, dust: float = 0.0, dry_wet: float = 1.0, seed: Optional[int] = None) -> None:
        self._effect = _pellucine.Effect(_unit_value("dust", dust), _unit_value("dry_wet", dry_wet),
                                         _seed(seed))

    def process(self, audio: npt.NDArray[_Samples], *,
                out: Optional[npt.NDArray[_Samples]] = None) -> npt.NDArray[_Samples]:
        """Processes ``audio`` and returns the result, continuing the stream.

        ``audio`` is a numpy array of shape ``(2, frames)``, left channel
        first, of float32 samples (the VST 2.4 effect's 32-bit path, with its
        dither) or float64 samples (its 64-bit path). Any memory layout works:
        C- or Fortran-ordered, or a strided view.

        The result is a new C-ordered array of the same shape and dtype, or
        ``out`` when given: a writeable array of the same shape and dtype to
        write into, which may be ``audio`` itself.

        The samples are the bits the plug-ins give for the same stream,
        however it is cut into calls. Dust and Dry/Wet are read once per call.

        Raises TypeError for anything but such an array or for other samples,
        ValueError for another shape, and RuntimeError while the instance is
        processing in another thread; nothing is processed then.
        """
        return self._effect.process(audio, out)

    def reset(self, seed: Optional[int] = None) -> None:
        """Starts a new stream, as a fresh instance with the same Dust and
        Dry/Wet would: the history is cleared and the generators draw new
        seeds from ``rand()``, after ``srand(seed)`` when a seed is given."""
        self._effect.reset(_seed(seed))

    def __copy__(self) -> "Pellucine":
        """A second instance in the same state, stream included: fed the same
        audio, it gives what this one would. Also for copy.deepcopy."""
        twin = Pellucine.__new__(Pellucine)
        twin._effect = self._effect.copy()
        return twin

    def __deepcopy__(self, memo: dict) -> "Pellucine":
        return self.__copy__()

    @property
    def dust(self) -> float:
        """Dust, 0 to 1: how far the signal is smeared and roughened."""
        return self._effect.dust

    @dust.setter
    def dust(self, value: float) -> None:
        self._effect.dust = _unit_value("dust", value)

    @property
    def dry_wet(self) -> float:
        """Dry/Wet, 0 to 1: 0 passes the input, 1 gives the effect alone."""
        return self._effect.dry_wet

    @dry_wet.setter
    def dry_wet(self, value: float) -> None:
        self._effect.dry_wet = _unit_value("dry_wet", value)

    @property
    def state(self) -> bytes:
        """The 8 bytes every Pellucine plug-in saves: Dust, then Dry/Wet, as
        little-endian float32. Setting takes any 8-byte bytes-like object;
        its values are taken as set values are (clamped, a NaN ignored)."""
        return self._effect.state

    @state.setter
    def state(self, value: Union[bytes, bytearray, memoryview]) -> None:
        self._effect.state = _state_bytes(value, "8 bytes")

    def __repr__(self) -> str:
        # The shortest text of each float32 value.
        return f"Pellucine(dust={np.float32(self.dust)!s}, dry_wet={np.float32(self.dry_wet)!s})"
