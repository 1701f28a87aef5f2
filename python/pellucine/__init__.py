"""Pellucine in Python: the stereo effect, and any plug-in, on numpy arrays,
bit for bit as the plug-ins and the ``pellucine`` renderer process the same
audio; and batches of files, here or across a Dask cluster.

    >>> import numpy as np, pellucine
    >>> fx = pellucine.Pellucine(dust=0.6, dry_wet=0.8, seed=7)
    >>> audio = np.zeros((2, 48000), dtype=np.float32)   # channels first
    >>> dusty = fx.process(audio)                        # float32 in, float32 out
    >>> verb = pellucine.load_plugin("/usr/lib/vst/MVerb-vst.so")
    >>> verb["Mix"] = 0.3
    >>> wet = verb.process(audio)                        # one whole stream
    >>> results = pellucine.render_files(["a.wav", "b.wav"], "dusty/", dust=0.4, seed=1)

Audio is a numpy array of shape ``(channels, frames)`` of float32 samples
(32-bit processing) or float64 samples (64-bit processing); ``Pellucine``
takes two channels.
"""

from ._batch import RenderResult, render_files
from ._effect import Pellucine
from ._errors import Error, PluginError, RenderError
from ._pellucine import __version__
from ._plugin import Parameter, Plugin, load_plugin

__all__ = ["Pellucine", "load_plugin", "Plugin", "Parameter", "render_files", "RenderResult",
           "Error", "PluginError", "RenderError", "__version__"]
