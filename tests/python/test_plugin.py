"""pellucine.load_plugin against the built renderer: our plug-ins of every
format and Debian's third-party ones, loaded through their entries in this
process, give the bits that `pellucine render` writes for the same audio and
settings, with the renderer's channel mapping, latency, tails and automation;
their parameters, states and descriptions are the renderer's too."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import pellucine
from helpers import make_signal, same_bits
from wav_files import read_wav, write_wav

MVERB_VST = "/usr/lib/vst/MVerb-vst.so"
MVERB_LV2 = "http://distrho.sf.net/plugins/MVerb"
LSP_LIMITER = "/usr/lib/vst/lsp-plugins/limiter-stereo.so"   # reports a latency once on
MONO_VST = "/usr/lib/vst/MaFreeverb-vst.so"                  # one input, one output
MONO_TO_STEREO_VST = "/usr/lib/vst/MaBitcrush-vst.so"        # one input, two outputs

AUTOMATION = {"Dust": {"ramp": "linear", "points": [[0, 0.1], ["40%", 0.9], [30000, 0.2]]},
              "Dry/Wet": {"ramp": "step", "points": [[0, 1.0], ["0.5s", 0.4]]}}


def signal(channels: int, frames: int, dtype=np.float32) -> np.ndarray:
    stereo = make_signal(frames, dtype)
    return np.concatenate([stereo, stereo[:1] * 0.5])[:channels]


def plugin_path(own_plugins: dict, name: str) -> str:
    return own_plugins.get(name, name)


def render_with_cli(program: str, tmp_path: Path, audio: np.ndarray, arguments: list, sample_rate=48000):
    source, rendered = tmp_path / "in.wav", tmp_path / "out.wav"
    write_wav(source, audio, sample_rate)
    subprocess.run([program, "render", str(source), str(rendered), "--quiet", "-y", *arguments], check=True)
    return read_wav(rendered)


def parameter_arguments(settings) -> list:
    return [argument for name, value in settings for argument in ("--param", f"{name}={value!r}")]


# id: (plug-in, format, [(parameter, value)], dtype, channels, load_plugin keywords, process keywords,
#      the renderer's further arguments)
CASES = {
    "ours vst2, float32": ("vst2", None, [("Dust", 0.6), ("Dry/Wet", 0.8)], np.float32, 2, {}, {"seed": 7},
                           ["--seed", "7"]),
    "ours vst2, float64": ("vst2", None, [("Dust", 0.6)], np.float64, 2, {}, {"seed": 7},
                           ["--seed", "7", "--precision", "64"]),
    "ours vst3, float64": ("vst3", "vst3", [("1", 0.3), ("dust", 0.9)], np.float64, 2, {}, {"seed": 4000000000},
                           ["--seed", "4000000000", "--precision", "64"]),
    "ours clap, blocks of 64": ("clap", "clap", [("Dust", 1.0)], np.float32, 2, {"block_size": 64}, {"seed": 2},
                                ["--seed", "2", "--block", "64"]),
    "ours lv2, by port symbol": ("lv2", "lv2", [("dust", 0.3), ("dry_wet", 0.7)], np.float32, 2, {}, {"seed": 5},
                                 ["--seed", "5"]),
    "ours au, three channels": ("au", "au", [("Dust", 0.5)], np.float32, 3, {}, {"seed": 8}, ["--seed", "8"]),
    "ours vst2, mono": ("vst2", None, [("Dust", 0.5)], np.float32, 1, {}, {"seed": 9}, ["--seed", "9"]),
    "ours vst2, automation": ("vst2", None, [], np.float32, 2, {}, {"seed": 3, "automation": AUTOMATION},
                              ["--seed", "3", "--automation", "AUTOMATION"]),
    "ours vst2, the call's sample rate": ("vst2", None, [("Dust", 0.4)], np.float32, 2, {},
                                          {"seed": 1, "sample_rate": 44100}, ["--seed", "1"]),
    "MVerb vst2, by name": (MVERB_VST, None, [("Mix", 0.3), ("decay", 0.8)], np.float32, 2, {}, {}, []),
    "MVerb vst2, float64 through 32 bits": (MVERB_VST, None, [("Mix", 0.3)], np.float64, 2, {}, {}, []),
    "MVerb vst2, a tail of 0.25 s": (MVERB_VST, None, [("Decay", 0.9)], np.float32, 2, {}, {"tail": 0.25},
                                     ["--tail", "0.25"]),
    "MVerb lv2, by URI": (MVERB_LV2, None, [("mix", 30.0)], np.float32, 2, {}, {}, []),
    "LSP limiter, latency made up for": (LSP_LIMITER, None, [], np.float32, 2, {}, {}, []),
    "LSP limiter, latency kept": (LSP_LIMITER, None, [], np.float32, 2, {}, {"latency_compensation": False},
                                  ["--no-latency-compensation"]),
    "mono plug-in, once per channel": (MONO_VST, None, [], np.float32, 2, {}, {}, []),
    "mono in, both outputs": (MONO_TO_STEREO_VST, None, [], np.float32, 1, {}, {"out_channels": 2},
                              ["--out-channels", "2"]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_process_gives_the_bits_that_the_renderer_writes(program, own_plugins, tmp_path, case):
    name, format, settings, dtype, channels, loading, processing, arguments = case
    path = plugin_path(own_plugins, name)
    audio = signal(channels, 48000 + 123, dtype)  # many blocks, and a last one that is shorter
    plug = pellucine.load_plugin(path, format, **loading)
    for parameter, value in settings:
        plug[parameter] = value
    got = plug.process(audio, **processing)

    arguments = list(arguments)
    if "AUTOMATION" in arguments:
        automation = tmp_path / "automation.json"
        automation.write_text(json.dumps(AUTOMATION))
        arguments[arguments.index("AUTOMATION")] = str(automation)
    arguments += ["--plugin", path, *parameter_arguments(settings)] + (["--format", format] if format else [])
    expected = render_with_cli(program, tmp_path, audio, arguments, processing.get("sample_rate", 48000))
    if dtype == np.float64 and "--precision" not in arguments:
        # A 32-bit plug-in: its output, given back in the array's dtype.
        assert got.dtype == np.float64 and same_bits(got.astype(np.float32), expected)
    else:
        assert same_bits(got, expected)
    assert got.flags.c_contiguous


def test_the_rules_show_in_the_shapes(own_plugins):
    audio = signal(2, 48000)
    assert pellucine.load_plugin(own_plugins["vst2"]).process(audio).shape == (2, 48000)
    assert pellucine.load_plugin(MVERB_VST).process(audio, tail=0.25).shape == (2, 48000 + 12000)
    assert pellucine.load_plugin(LSP_LIMITER).process(audio).shape == (2, 48000)
    assert pellucine.load_plugin(MONO_TO_STEREO_VST).process(audio[:1], out_channels=2).shape == (2, 48000)
    # No audio: a stream of no frames, and the tail asked for after it.
    assert pellucine.load_plugin(own_plugins["vst2"]).process(audio[:, :0]).shape == (2, 0)
    assert pellucine.load_plugin(MVERB_VST).process(audio[:, :0], tail=0.01).shape == (2, 480)


def test_each_call_is_a_stream_of_its_own(own_plugins):
    plug = pellucine.load_plugin(own_plugins["vst2"])
    plug["Dust"] = 0.8
    audio = signal(2, 5000)
    first = plug.process(audio, seed=6)
    assert same_bits(plug.process(audio, seed=6), first)
    assert not same_bits(plug.process(audio), first)  # fresh seeds from rand()


@pytest.mark.parametrize("layout", [np.asfortranarray, lambda a: np.repeat(a, 2, axis=1)[:, ::2],
                                    lambda a: np.ascontiguousarray(a[::-1])[::-1]],
                         ids=["fortran", "every other frame", "channels reversed"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_any_layout_gives_the_bits_of_a_c_ordered_array(own_plugins, layout, dtype):
    audio = signal(2, 9000, dtype)
    view = layout(audio)
    assert np.array_equal(view, audio)
    plug = pellucine.load_plugin(own_plugins["vst3"])
    plug["Dust"] = 0.7
    assert same_bits(plug.process(view, seed=3), plug.process(audio, seed=3))


# (audio, exception, words of the message)
WRONG_AUDIO = [
    ([[0.0] * 4] * 2, TypeError, "must be a numpy array of shape (channels, frames)"),
    (np.zeros((2, 8), np.int16), TypeError, "int16"),
    (np.zeros(8, np.float32), ValueError, "got shape (8,)"),
    (np.zeros((0, 8), np.float32), ValueError, "got shape (0, 8)"),
    (np.zeros((2, 2, 8), np.float32), ValueError, "got shape (2, 2, 8)"),
    (np.zeros((3, 8), np.float32), pellucine.PluginError,
     f"audio: has 3 channels; {MVERB_VST} takes files of 1 to 2 channels"),
]


@pytest.mark.parametrize("audio,error,words", WRONG_AUDIO, ids=[words for _, _, words in WRONG_AUDIO])
def test_wrong_audio_is_refused(audio, error, words):
    with pytest.raises(error) as raised:
        pellucine.load_plugin(MVERB_VST).process(audio)
    assert words in str(raised.value)


# (process keywords, exception, words of the message)
WRONG_CALLS = [
    ({"tail": "soon"}, ValueError, "tail must be None, 'auto' or a number of seconds"),
    ({"tail": -1.0}, ValueError, "tail: -1.0 is outside 0 to 3600 seconds"),
    ({"sample_rate": 0}, ValueError, "sample_rate must be a positive number"),
    ({"out_channels": 0}, ValueError, "out_channels must be a whole number from 1"),
    ({"out_channels": 3}, pellucine.PluginError, "gives 2 channels; --out-channels asks for 3"),
    ({"seed": -1}, ValueError, "seed must be an integer from 0 to 4294967295"),
    ({"automation": {"Nope": {"points": [[0, 0.5]]}}}, ValueError, "automation: "),
    ({"automation": {"Mix": {"points": [[0, 2]]}}}, ValueError,
     "automation: \"Mix\".points[0]: value 2 is outside the range of 'Mix', 0 to 1"),
    ({"automation": [1, 2]}, TypeError, "automation must be a dict"),
    ({"latency_compensation": "no"}, TypeError, "latency_compensation must be True or False"),
]


@pytest.mark.parametrize("keywords,error,words", WRONG_CALLS, ids=[str(k) for k, _, _ in WRONG_CALLS])
def test_wrong_arguments_are_refused(keywords, error, words):
    with pytest.raises(error) as raised:
        pellucine.load_plugin(MVERB_VST).process(signal(2, 100), **keywords)
    assert words in str(raised.value)


def test_parameters_are_those_info_lists_with_the_values_set():
    plug = pellucine.load_plugin(MVERB_VST)
    listed = {p["name"]: p for p in plug.info["parameters"]}
    assert list(plug.parameters) == list(listed)
    for name, parameter in plug.parameters.items():
        entry = listed[name]
        assert parameter == (entry["id"], name, entry["value"], entry["minimum"], entry["maximum"],
                             entry["default"], entry["display"], entry["unit"])
    plug["Mix"] = 0.25       # by name
    plug["decay"] = 0.75     # by name, in any case
    plug.set_parameter(4, 0.5)  # by id: Predelay
    assert plug.parameters["Mix"].value == plug["mix"] == np.float32(0.25)
    assert plug.parameters["Mix"].text == "25.000000"
    assert plug["Decay"] == 0.75 and plug["4"] == 0.5 and plug.parameters["Predelay"].value == 0.5
    assert {p["name"]: p["value"] for p in plug.info["parameters"]}["Mix"] == np.float32(0.25)


# (parameter, value, exception, words of the message)
WRONG_SETTINGS = [
    ("Nope", 0.5, KeyError, f"{MVERB_VST}: has no parameter 'Nope'"),
    ("Mix", 1.5, ValueError, f"{MVERB_VST}: 1.5 is outside the range of 'Mix', 0 to 1"),
    ("Mix", float("nan"), ValueError, "is outside the range of 'Mix'"),
    ("Mix", "0.5", TypeError, "value must be a number"),
    ("Mix", True, TypeError, "value must be a number"),
]


@pytest.mark.parametrize("parameter,value,error,words", WRONG_SETTINGS, ids=[repr(s[:2]) for s in WRONG_SETTINGS])
def test_a_wrong_setting_is_refused_and_changes_nothing(parameter, value, error, words):
    plug = pellucine.load_plugin(MVERB_VST)
    plug["Mix"] = 0.2
    before = plug.parameters
    with pytest.raises(error) as raised:
        plug[parameter] = value
    assert words in str(raised.value)
    assert plug.parameters == before


# (plug-in, format, [(parameter, value)]); ours keep the 8 bytes of every Pellucine.
STATES = {
    "ours vst2": ("vst2", None, [("Dust", 0.3), ("Dry/Wet", 0.6)]),
    "ours vst3": ("vst3", "vst3", [("Dust", 0.3), ("Dry/Wet", 0.6)]),
    "ours clap": ("clap", "clap", [("Dust", 0.3), ("Dry/Wet", 0.6)]),
    "ours lv2": ("lv2", "lv2", [("dust", 0.3), ("dry_wet", 0.6)]),
    "MVerb vst2": (MVERB_VST, None, [("Mix", 0.3), ("Decay", 0.8)]),
    "MVerb lv2": (MVERB_LV2, None, [("mix", 30.0), ("decay", 80.0)]),
}


@pytest.mark.parametrize("case", STATES.values(), ids=STATES.keys())
def test_a_state_restores_the_settings_as_the_renderers_state_does(program, own_plugins, tmp_path, case):
    name, format, settings = case
    path = plugin_path(own_plugins, name)
    saved = pellucine.load_plugin(path, format)
    for parameter, value in settings:
        saved[parameter] = value
    state = saved.state
    assert isinstance(state, bytes) and state
    if name in ("vst2", "vst3", "clap"):
        assert state == pellucine.Pellucine(dust=0.3, dry_wet=0.6).state

    restored = pellucine.load_plugin(path, format)
    restored.state = state
    assert restored.parameters == saved.parameters
    assert restored.state == state
    audio = signal(2, 20000)
    state_file = tmp_path / "state"
    state_file.write_bytes(state)
    expected = render_with_cli(program, tmp_path, audio, ["--plugin", path, "--state", str(state_file),
                                                          "--state-format", "raw", "--seed", "4"] +
                               (["--format", format] if format else []))
    assert same_bits(restored.process(audio, seed=4), expected)
    if name in ("vst2", "vst3", "clap", "lv2"):
        # Our state is the whole setting: the same bits as the values set.
        assert same_bits(saved.process(audio, seed=4), expected)


def test_values_set_after_a_state_apply_on_top_of_it(own_plugins):
    plug = pellucine.load_plugin(own_plugins["vst2"])
    plug.state = pellucine.Pellucine(dust=0.2, dry_wet=0.5).state
    plug["Dust"] = 0.9
    assert plug.state == pellucine.Pellucine(dust=0.9, dry_wet=0.5).state
    plug.state = pellucine.Pellucine(dust=0.1, dry_wet=0.4).state
    assert (plug["Dust"], plug["Dry/Wet"]) == (np.float32(0.1), np.float32(0.4))


@pytest.mark.parametrize("name,format,state,words", [
    ("vst2", None, b"junk", "state: holds 4 bytes; the plug-in's state is 8 bytes"),
    (MVERB_VST, None, b"junk", "state: not a VST 2.4 preset (.fxp or .fxb): no 'CcnK' header"),
    (MVERB_LV2, None, b"not turtle at all", "state: not a saved state of this LV2 plug-in"),
])
def test_a_state_the_plugin_refuses_changes_nothing(own_plugins, name, format, state, words):
    plug = pellucine.load_plugin(plugin_path(own_plugins, name), format)
    before = plug.state
    with pytest.raises(ValueError) as raised:
        plug.state = state
    assert words in str(raised.value)
    assert plug.state == before
    with pytest.raises(TypeError):
        plug.state = "text"


INFO = {"ours vst2": ("vst2", None), "ours vst3": ("vst3", "vst3"), "ours clap": ("clap", "clap"),
        "ours lv2": ("lv2", "lv2"), "ours au": ("au", "au"), "MVerb vst2": (MVERB_VST, None),
        "MVerb lv2": (MVERB_LV2, None), "LSP limiter": (LSP_LIMITER, None)}


@pytest.mark.parametrize("name,format", INFO.values(), ids=INFO.keys())
def test_info_is_what_pellucine_info_prints(program, own_plugins, name, format):
    path = plugin_path(own_plugins, name)
    plug = pellucine.load_plugin(path, format)
    printed = subprocess.run([program, "info", path, "--json"] + (["--format", format] if format else []),
                             check=True, capture_output=True, text=True).stdout
    assert plug.info == json.loads(printed)
    assert (plug.path, plug.format) == (path, plug.info["format"])


# (plug-in, format): the renderer's message for each
LOAD_FAILURES = {
    "missing": ("/nonexistent/plugin.so", None),
    "not a binary": (__file__, "vst2"),
    "another format": ("au", "vst2"),
    "not a CLAP plug-in": ("vst2", "clap"),
    "unknown LV2 URI": ("urn:nobody:nothing", None),
}


@pytest.mark.parametrize("name,format", LOAD_FAILURES.values(), ids=LOAD_FAILURES.keys())
def test_a_load_failure_is_a_plugin_error_with_the_renderers_message(program, own_plugins, name, format):
    path = plugin_path(own_plugins, name)
    printed = subprocess.run([program, "info", path] + (["--format", format] if format else []),
                             capture_output=True, text=True)
    assert printed.returncode == 1
    with pytest.raises(pellucine.PluginError) as raised:
        pellucine.load_plugin(path, format)
    assert f"pellucine: {raised.value}\n" == printed.stderr


def test_an_unknown_format_is_a_value_error():
    with pytest.raises(ValueError, match="unknown format 'vst4'"):
        pellucine.load_plugin(MVERB_VST, "vst4")


# Where the package finds our own plug-ins: the folder the package sits in, as
# in dist/linux-x64/, or the prefix's lib/ it is installed under.
LAYOUTS = {
    "beside the package's folder": ("dist/python", "dist"),
    "the prefix it is installed under": ("usr/lib/python3/dist-packages", "usr/lib/{folder}"),
}
INSTALLED = {"vst2": "vst", "vst3": "vst3", "clap": "clap", "lv2": "lv2", "au": "pellucine"}


@pytest.mark.parametrize("package_place,plugin_place", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_our_own_plugins_are_found_where_they_are_installed(own_plugins, tmp_path, package_place, plugin_place):
    shutil.copytree(Path(pellucine.__file__).parent, tmp_path / package_place / "pellucine")
    expected = {}
    for format, built in own_plugins.items():
        folder = tmp_path / plugin_place.format(folder=INSTALLED[format])
        folder.mkdir(parents=True, exist_ok=True)
        (folder / Path(built).name).symlink_to(built)
        expected[format] = str(folder / Path(built).name)
    script = ("import json, sys, pellucine\n"
              "print(json.dumps({f: pellucine.load_plugin(format=f).path for f in sys.argv[1:]}))")
    found = subprocess.run([sys.executable, "-c", script, *own_plugins], check=True, capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=str(tmp_path / package_place)), cwd=tmp_path).stdout
    assert json.loads(found) == expected
    assert pellucine.load_plugin(expected["vst2"]).info["name"] == "Pellucine"


def _seeded_runs(path: str, seeds, frames=30000) -> list:
    plug = pellucine.load_plugin(path)
    plug["Dust"] = 0.6
    return [plug.process(signal(2, frames), seed=seed) for seed in seeds]


def test_plugins_in_threads_give_the_bits_of_serial_runs(own_plugins):
    seeds = [11, 12, 13, 14]
    serial = _seeded_runs(own_plugins["vst2"], seeds)
    start = threading.Barrier(len(seeds))

    def separate(seed):
        start.wait()
        return _seeded_runs(own_plugins["vst2"], [seed])[0]

    with ThreadPoolExecutor(len(seeds)) as pool:
        parallel = list(pool.map(separate, seeds))
    assert all(same_bits(a, b) for a, b in zip(parallel, serial))

    # One Plugin shared: each call runs instances of its own.
    shared = pellucine.load_plugin(own_plugins["vst2"])
    shared["Dust"] = 0.6
    with ThreadPoolExecutor(len(seeds)) as pool:
        parallel = list(pool.map(lambda seed: shared.process(signal(2, 30000), seed=seed), seeds))
    assert all(same_bits(a, b) for a, b in zip(parallel, serial))
