"""Batches of audio files, rendered as ``pellucine render ... --output-dir``
renders them: in this process, or as Dask tasks on a cluster's workers."""

from __future__ import annotations

import dataclasses
import numbers
import os
import threading
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from . import _pellucine
from ._effect import _seed
from ._errors import Error
from ._plugin import _MOST_BLOCK_FRAMES, PathOrUri, Plugin, _automation_json, _number, _tail, _text, _whole


@dataclasses.dataclass(frozen=True)
class RenderResult:
    """How one file of a batch went, as ``pellucine render --json`` reports it."""

    input: str
    output: str
    rendered: bool
    error: Optional[str] = None      #: why it was not rendered, in one line
    frames: int = 0                  #: written: the input's, and the tail
    expected_frames: int = 0         #: as the input's header promises
    channels: int = 0
    sample_rate: int = 0
    format: str = ""                 #: as written: WAV, RF64, FLAC, ...
    sample_format: str = ""          #: 16, 24, float, ...; empty for a codec's own
    clipped_samples: int = 0
    warnings: Tuple[str, ...] = ()   #: the input cut short, samples clipped
    notes: Tuple[str, ...] = ()      #: another sample format than asked for, RF64, outputs left out

    @property
    def seconds(self) -> float:
        """The length of the output."""
        return self.frames / self.sample_rate if self.sample_rate else 0.0

    @classmethod
    def _of(cls, result: Mapping[str, Any]) -> "RenderResult":
        fields = dict(result)
        fields["warnings"] = tuple(fields["warnings"])
        fields["notes"] = tuple(fields["notes"])
        return cls(**fields)


def _parameter_settings(parameters: Union[None, Mapping[Any, float], Iterable[Tuple[Any, float]]]) -> List[str]:
    """NAME=VALUE, as --param takes them, in order."""
    if parameters is None:
        return []
    pairs = parameters.items() if isinstance(parameters, Mapping) else parameters
    settings = []
    for pair in pairs:
        name, value = pair
        if not isinstance(name, (str, numbers.Integral)) or isinstance(name, bool):
            raise TypeError(f"parameters: a parameter is named by its name or id; got {type(name).__name__}")
        settings.append(f"{name}={_number(f'parameters[{name!r}]', value)!r}")
    return settings


def _options(plugin: Optional[PathOrUri], format: Optional[str], parameters: Any, seed: Optional[int],
             options: Mapping[str, Any]) -> Dict[str, Any]:
    """The render's options as the compiled module takes them: by their
    command-line names, each typed as the command line would have it."""
    taken: Dict[str, Any] = {"parameters": _parameter_settings(parameters)}
    if plugin is not None:
        taken["plugin"] = _text("plugin", plugin)
    if format is not None:
        taken["format"] = _text("format", format)
    if seed is not None:
        taken["seed"] = _seed(seed)
    for name, value in options.items():
        if name in ("dust", "mix"):
            taken[name] = repr(_number(name, value))
        elif name == "precision":
            if value not in (32, 64) or isinstance(value, bool):
                raise ValueError(f"precision must be 32 or 64; got {value!r}")
            taken[name] = int(value)
        elif name == "block":
            taken[name] = _whole(name, value, 1, _MOST_BLOCK_FRAMES)
        elif name == "out_channels":
            taken[name] = _whole(name, value, 1, 1 << 16)
        elif name == "tail":
            if value is not None:
                taken[name] = _tail(value)
        elif name == "automation":
            if isinstance(value, Mapping):
                taken["automation_json"] = _automation_json(value)
            elif value is not None:
                taken[name] = _text(name, value)
        elif name in ("state", "state_format", "output_format", "dither"):
            if value is not None:
                taken[name] = _text(name, value)
        elif name == "sample_format":
            if value is not None:
                taken[name] = str(value) if isinstance(value, numbers.Integral) and not isinstance(value, bool) \
                    else _text(name, value)
        elif name in ("overwrite", "strict", "latency_compensation"):
            if not isinstance(value, bool):
                raise TypeError(f"{name} must be True or False; got {type(value).__name__}")
            taken[name] = value
        else:
            raise TypeError(f"render_files() got an unexpected keyword argument {name!r}")
    return taken


def _paths(name: str, paths: Iterable[PathOrUri]) -> List[str]:
    if isinstance(paths, (str, os.PathLike)):
        raise TypeError(f"{name} must be a list of paths, not one path")
    return [_text(name, path) for path in paths]


def _resolved(options: Dict[str, Any], plugin: Plugin) -> Dict[str, Any]:
    """The options with the plug-in as found where the render runs."""
    return dict(options, plugin=plugin.path, format=plugin.format)


# A worker loads each plug-in once: kept here, its module stays loaded for
# every file the worker renders.
_worker_plugins: Dict[Tuple[str, str], Plugin] = {}
_worker_plugins_lock = threading.Lock()


def _worker_plugin(options: Mapping[str, Any]) -> Plugin:
    key = (options.get("plugin", ""), options.get("format", ""))
    with _worker_plugins_lock:
        if key not in _worker_plugins:
            _worker_plugins[key] = Plugin(key[0] or None, key[1] or None)
        return _worker_plugins[key]


def _check_on_worker(inputs: List[str], output_dir: str, options: Dict[str, Any]) -> List[str]:
    """The batch's checks, where the files are; the output of each input."""
    return _pellucine.check_batch(inputs, output_dir, _resolved(options, _worker_plugin(options)))


def _render_on_worker(input: str, output: str, output_dir: str, options: Dict[str, Any]) -> RenderResult:
    """One file of the batch, as the renderer renders it in a batch."""
    try:
        [result] = _pellucine.render_batch([input], output_dir, _resolved(options, _worker_plugin(options)), 1)
    except (Error, ValueError) as error:
        return RenderResult(input, output, False, error=str(error))
    return RenderResult._of(result)


def render_files(inputs: Sequence[PathOrUri], output_dir: PathOrUri, plugin: Optional[PathOrUri] = None,
                 format: Optional[str] = None, parameters: Union[None, Mapping[Any, float],
                                                                 Iterable[Tuple[Any, float]]] = None,
                 seed: Optional[int] = None, jobs: Optional[int] = None, client: Any = None,
                 **options: Any) -> List[RenderResult]:
    """Renders audio files into ``output_dir`` as ``pellucine render INPUT...
    --output-dir DIR`` does, with the same options, the same safety and, for
    the same seed, the same bytes; returns one RenderResult per input, in
    order.

    ``plugin`` and ``format`` name the plug-in as ``load_plugin`` takes them
    (our own VST 2.4 effect without either). ``parameters`` maps parameter
    names or ids to values, set in order after ``state`` (``--param``).
    ``seed=N`` calls ``srand(N)`` right before each file's instance is made
    and seeds each file's dither, so every file gets the bytes it gets alone.

    The other options are the renderer's, by their long names: ``dust``,
    ``mix``, ``precision`` (32 or 64), ``block``, ``state``,
    ``state_format``, ``tail`` (seconds or "auto"), ``latency_compensation``
    (False is --no-latency-compensation), ``out_channels``, ``automation``
    (a JSON file, or the dict it would hold), ``overwrite``,
    ``output_format``, ``sample_format`` (8, 16, 24, 32, "float",
    "double"), ``dither`` ("tpdf" or "none") and ``strict``.

    Each output is written under its input's name, complete or not at all;
    an output that exists stops the batch before it starts unless
    ``overwrite=True``, and a batch never writes over its own inputs. A file
    that fails gets a result with its ``error`` and the others go on.

    Without ``client`` the files are rendered by the renderer's own batch in
    this process, ``jobs`` at a time (default: one per core): the processing
    runs in threads of its own, without the GIL. With ``client``, a
    ``dask.distributed.Client``, each file is a task on the cluster's
    workers, which load the plug-in once each. The workers must see the
    files where this process does: relative paths are made absolute, and
    the results name them so. A task whose worker dies is run again on
    another worker, with the same bytes. (A worker that dies after writing a
    file but before its result has come back has the file rendered again,
    which without ``overwrite=True`` finds the output there and reports it
    as failed: the file is complete, and left as it is.)

    Raises pellucine.PluginError when the plug-in cannot be loaded,
    pellucine.RenderError when the batch cannot start (an output that
    exists, a folder that cannot be written, a parameter the plug-in lacks),
    TypeError and ValueError for options that cannot work.
    """
    files = _paths("inputs", inputs)
    folder = _text("output_dir", output_dir)
    taken = _options(plugin, format, parameters, seed, options)
    if client is None:
        workers = None if jobs is None else _whole("jobs", jobs, 1, _pellucine.MOST_PARALLEL_RENDERS)
        loaded = Plugin(taken.get("plugin"), taken.get("format"))
        results = _pellucine.render_batch(files, folder, _resolved(taken, loaded), workers)
        return [RenderResult._of(result) for result in results]
    if jobs is not None:
        raise ValueError("jobs is for rendering in this process; on a cluster its workers and their threads "
                         "set how many files are rendered at once")
    # The workers may run in other folders than this process.
    files, folder = [os.path.abspath(file) for file in files], os.path.abspath(folder)
    for name in ("plugin", "state", "automation"):
        if name in taken and os.path.exists(taken[name]):
            taken[name] = os.path.abspath(taken[name])
    from distributed import as_completed

    outputs = client.submit(_check_on_worker, files, folder, taken, pure=False).result()
    tasks = client.map(_render_on_worker, files, outputs, output_dir=folder, options=taken, pure=False)
    place = {task.key: number for number, task in enumerate(tasks)}
    results: List[Optional[RenderResult]] = [None] * len(files)
    for task in as_completed(tasks):
        number = place[task.key]
        try:
            results[number] = task.result()
        except Exception as error:  # the cluster gave up on the task
            results[number] = RenderResult(files[number], outputs[number], False,
                                           error=f"{files[number]}: {type(error).__name__}: {error}")
        # Done with: a worker that dies from now on takes nothing of it along
        # that the scheduler would render again.
        task.release()
    return results
