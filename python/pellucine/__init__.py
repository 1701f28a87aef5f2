"""Pellucine in Python: the stereo effect on numpy arrays, bit for bit as the
plug-ins process the same audio.

    >>> import numpy as np, pellucine
    >>> fx = pellucine.Pellucine(dust=0.6, dry_wet=0.8, seed=7)
    >>> audio = np.zeros((2, 48000), dtype=np.float32)   # channels first
    >>> dusty = fx.process(audio)                        # float32 in, float32 out

Audio is a numpy array of shape ``(2, frames)`` of float32 samples (processed
as the VST 2.4 effect's 32-bit path does) or float64 samples (its 64-bit path).
"""

from ._effect import Pellucine
from ._pellucine import __version__

__all__ = ["Pellucine", "__version__"]
