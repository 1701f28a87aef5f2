"""Any plug-in, VST 2.4, VST3, CLAP or LV2, ours or another maker's, in this
process."""

from __future__ import annotations

import collections
import json
import math
import numbers
import operator
import os
import sys
from pathlib import Path
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, TypeVar, Union

import numpy as np
import numpy.typing as npt

from . import _pellucine
from ._effect import _seed, _state_bytes

_Samples = TypeVar("_Samples", np.float32, np.float64)

PathOrUri = Union[str, "os.PathLike[str]"]

# The largest block the renderer takes.
_MOST_BLOCK_FRAMES = 1 << 24


class Parameter(NamedTuple):
    """One parameter as a host sees it, at the moment it was read."""

    id: str          #: as the format names it: an index, a number, an LV2 port symbol
    name: str
    value: float     #: the value now, in the range min..max
    min: float
    max: float
    default: float
    text: str        #: the plug-in's own text for the value; empty when it has none
    unit: str        #: the label shown after it; may be empty


def _text(name: str, value: Any) -> str:
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value)
    raise TypeError(f"{name} must be a path or a string; got {type(value).__name__}")


def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number; got {type(value).__name__}")
    return float(value)


def _whole(name: str, value: Any, least: int, most: int) -> int:
    try:
        whole = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number from {least} to {most}; got {type(value).__name__}") from None
    if not least <= whole <= most:
        raise ValueError(f"{name} must be a whole number from {least} to {most}; got {whole}")
    return whole


def _sample_rate(value: Any) -> float:
    rate = _number("sample_rate", value)
    if not (math.isfinite(rate) and rate > 0):
        raise ValueError(f"sample_rate must be a positive number of frames per second; got {value!r}")
    return rate


def _tail(value: Union[None, str, float]) -> str:
    """The tail rule as the renderer's --tail takes it; empty for the one stated."""
    if value is None:
        return ""
    if value == "auto":
        return "auto"
    if isinstance(value, str):
        raise ValueError(f"tail must be None, 'auto' or a number of seconds; got {value!r}")
    return repr(_number("tail", value))


def _automation_json(automation: Optional[Mapping[str, Any]]) -> str:
    if automation is None:
        return ""
    if not isinstance(automation, Mapping):
        raise TypeError(f"automation must be a dict, as the renderer's automation file holds; "
                        f"got {type(automation).__name__}")
    try:
        return json.dumps(automation, allow_nan=False)
    except (TypeError, ValueError) as error:
        raise type(error)(f"automation: {error}") from None


def _own_plugin_folders() -> List[str]:
    """Where our own plug-ins may be, as folders a program would run from:
    the build's dist/linux-x64/, which holds the package's python/ folder,
    then the prefix the package is installed under and the interpreter's
    (/usr, where the pellucine Debian package puts them in lib/vst/, ...)."""
    package = Path(__file__).resolve().parent
    folders = [package.parent.parent]
    installed = next((folder.parent for folder in package.parents if folder.name == "lib"), None)
    if installed is not None:
        folders.append(installed / "bin")
    folders.append(Path(sys.base_prefix) / "bin")
    return list(dict.fromkeys(str(folder) for folder in folders))


class Plugin:
    """A plug-in of any format loaded in this process, as the ``pellucine``
    renderer loads it; ``pellucine.load_plugin`` makes one.

    Its parameters and state are settings that every call of ``process``
    gives to fresh instances before they start, as the renderer gives
    ``--state`` and ``--param`` to the instance of each file: the last state
    set, then the values set after it. Each call of ``process`` is one whole
    stream, as a file is to the renderer.

    A Plugin may be shared by threads: each ``process`` call runs instances
    of its own, letting go of the GIL meanwhile, so calls in separate threads
    run in parallel.
    """

    __slots__ = ("_plugin", "_sample_rate", "_block_size")

    def __init__(self, path_or_uri: Optional[PathOrUri] = None, format: Optional[str] = None,
                 sample_rate: float = 48000, block_size: int = 512) -> None:
        location = "" if path_or_uri is None else _text("path_or_uri", path_or_uri)
        if format is not None and not isinstance(format, str):
            raise TypeError(f"format must be vst2, vst3, clap, lv2, au or None; got {type(format).__name__}")
        self._sample_rate = _sample_rate(sample_rate)
        self._block_size = _whole("block_size", block_size, 1, _MOST_BLOCK_FRAMES)
        self._plugin = _pellucine.HostedPlugin(location, format or "", _own_plugin_folders())

    @property
    def path(self) -> str:
        """The plug-in's file, bundle or LV2 URI, as it was loaded."""
        return self._plugin.location

    @property
    def format(self) -> str:
        """vst2, vst3, clap, lv2 or au."""
        return self._plugin.format

    @property
    def sample_rate(self) -> float:
        """The frames per second that ``process`` runs at unless told otherwise."""
        return self._sample_rate

    @property
    def block_size(self) -> int:
        """The most frames the plug-in is given in one processing call."""
        return self._block_size

    @property
    def parameters(self) -> Dict[str, Parameter]:
        """Every parameter by its name, as ``pellucine info`` lists them, with
        the values and texts of the present settings. Parameters that share a
        name are keyed by their ids instead."""
        found = [Parameter(id, name, value, minimum, maximum, default, text, unit)
                 for id, name, unit, minimum, maximum, default, value, text in self._plugin.parameters()]
        names = collections.Counter(parameter.name for parameter in found)
        return {parameter.name if names[parameter.name] == 1 else parameter.id: parameter for parameter in found}

    def set_parameter(self, id_or_name: Union[str, int], value: float) -> None:
        """Sets one parameter, found as ``--param`` finds it: by its id, else
        by its exact name, else by its name in any case. ``value`` lies in
        its range (0 to 1 for VST 2.4). Takes effect from the next ``process``.

        Raises KeyError for a parameter the plug-in does not have (or a name
        several share: their ids are named), ValueError for a value outside
        the range, TypeError for one that is no number."""
        self._plugin.set_parameter(str(id_or_name), _number("value", value))

    def __getitem__(self, id_or_name: Union[str, int]) -> float:
        """The parameter's value now: ``plug["Dust"]``."""
        return self._plugin.value(str(id_or_name))

    def __setitem__(self, id_or_name: Union[str, int], value: float) -> None:
        """``plug["Dust"] = 0.6`` is ``plug.set_parameter("Dust", 0.6)``."""
        self.set_parameter(id_or_name, value)

    def process(self, audio: npt.NDArray[_Samples], sample_rate: Optional[float] = None, *,
                seed: Optional[int] = None, automation: Optional[Mapping[str, Any]] = None,
                tail: Union[None, str, float] = None, latency_compensation: bool = True,
                out_channels: Optional[int] = None) -> npt.NDArray[_Samples]:
        """Runs ``audio`` through the plug-in as one whole stream, as the
        renderer runs a file, and returns the output: a new C-ordered array
        of shape ``(channels, frames)`` and the dtype of ``audio``.

        ``audio`` is a numpy array of shape ``(channels, frames)``, of any
        memory layout. float32 samples go through the plug-in's 32-bit
        processing; float64 ones through its 64-bit processing where it has
        one (``info["precision"]``), else through the 32-bit one, on the
        nearest float32 of each sample, and come back as float64.

        Fresh instances are made for each call with the present settings, and
        the renderer's rules hold: the channels fitted to the plug-in's (a
        mono plug-in runs once per channel), its latency made up for unless
        ``latency_compensation=False``, so that the output lines up with the
        input, and its tail rendered after the input, so the output may be
        longer than the input: by default the tail the plug-in states (at most
        60 s), ``tail="auto"`` until the output has stayed below -100 dBFS for
        0.5 s, a number for that many seconds. The output has the input's
        channels, or ``out_channels`` of the plug-in's outputs.

        ``sample_rate`` is the plug-in's sample rate for this call (by default
        the one it was loaded with). ``seed=N`` calls ``srand(N)`` right
        before the instances are made, as ``pellucine render --seed N``, so
        that a plug-in that seeds itself from ``rand()``, as ours does, gives
        the same bits every time. ``automation`` moves parameters during the
        stream, as a dict of what the renderer's automation file holds:
        ``{"Dust": {"ramp": "linear", "points": [[0, 0.2], ["50%", 0.8]]}}``.

        Raises TypeError or ValueError for arguments that cannot work, and
        pellucine.PluginError when the plug-in cannot take the stream (more
        channels than it has inputs) or fails.
        """
        rate = self._sample_rate if sample_rate is None else _sample_rate(sample_rate)
        if not isinstance(latency_compensation, bool):
            raise TypeError(f"latency_compensation must be True or False; got {type(latency_compensation).__name__}")
        channels = None if out_channels is None else _whole("out_channels", out_channels, 1, 1 << 16)
        return self._plugin.process(audio, rate, self._block_size, _seed(seed), _automation_json(automation),
                                    _tail(tail), latency_compensation, channels)

    @property
    def state(self) -> bytes:
        """The plug-in's state in its format's own bytes (the VST 2.4 chunk,
        the VST3 component state, the CLAP state stream, the LV2 preset text),
        as an instance with the present settings saves it once it has been
        on, like ``pellucine render --save-state`` in raw form. Setting it
        checks the bytes on an instance first and raises ValueError for a
        state the plug-in refuses; values set afterwards apply on top of it."""
        return self._plugin.state(self._sample_rate, self._block_size)

    @state.setter
    def state(self, value: Union[bytes, bytearray, memoryview]) -> None:
        self._plugin.set_state(_state_bytes(value, "bytes"))

    @property
    def info(self) -> Dict[str, Any]:
        """What ``pellucine info --json`` prints for the plug-in, with the
        present settings: name, vendor, version, ids, channels, precision,
        latency and tail once activated at 48 kHz, features, parameters and
        the format's details."""
        return json.loads(self._plugin.info())

    def __repr__(self) -> str:
        return f"<pellucine.Plugin {self.format} {self.path!r}>"


def load_plugin(path_or_uri: Optional[PathOrUri] = None, format: Optional[str] = None,
                sample_rate: float = 48000, block_size: int = 512) -> Plugin:
    """Loads a VST 2.4, VST3, CLAP or LV2 plug-in (or the Audio Unit shell),
    as ``pellucine render --plugin`` does.

    ``path_or_uri`` is a VST 2.4 ``.so``, a ``.vst3`` bundle, a ``.clap``
    file (``FILE.clap#ID`` for one of several plug-ins in it), an LV2 bundle
    folder or an LV2 plug-in URI (``lv2ls`` lists them). ``format`` is
    ``vst2``, ``vst3``, ``clap``, ``lv2`` or ``au``; without it the format
    follows from the plug-in as the renderer infers it. Without a plug-in,
    our own of the format (VST 2.4 when none is given): the build's, beside
    the package's folder, or the one the ``pellucine`` Debian package
    installs in /usr/lib.

    ``sample_rate`` and ``block_size`` (the most frames per processing call)
    are what ``process`` runs at.

    Raises pellucine.PluginError with the renderer's one-line message when
    the plug-in cannot be loaded, ValueError for a format of no known name.
    """
    return Plugin(path_or_uri, format, sample_rate, block_size)
