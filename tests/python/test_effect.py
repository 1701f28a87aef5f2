"""pellucine.Pellucine against the built Pellucine.so, loaded through its VST
2.4 entry in this process: the same seeds, parameters and audio give the same
bits, whatever the arrays' layout and however the stream is cut into calls."""

from __future__ import annotations

import copy
import ctypes
import math
import struct

import numpy as np
import pytest

import pellucine
from helpers import make_signal, same_bits
import vst2_ctypes

DTYPES = [np.float32, np.float64]

# One stream: (frames, dtype, dust, dry_wet) per call of the plug-in.
STREAM = [
    (512, np.float32, 0.0, 1.0),
    (1, np.float32, 0.7, 1.0),
    (300, np.float64, 0.7, 0.5),
    (4999, np.float32, 1.0, 1.0),
    (64, np.float64, 0.25, 0.0),
    (777, np.float64, 0.05, 1.0),
    (10000, np.float32, 0.5, 0.3),
]


def pieces(frames: int, cuts=(1, 7, 500, 4097, 63)):
    """[start, end) ranges of uneven lengths that cover `frames`."""
    start, k = 0, 0
    while start < frames:
        end = min(frames, start + cuts[k % len(cuts)])
        yield start, end
        start, k = end, k + 1


@pytest.mark.parametrize("seed", [1, 77, 123456])
def test_a_stream_gives_the_bits_of_the_plugin_cut_any_way(open_vst, seed):
    plugin = open_vst(seed=seed)
    fx = pellucine.Pellucine(seed=seed)
    for number, (frames, dtype, dust, dry_wet) in enumerate(STREAM):
        audio = make_signal(frames, dtype, seed=seed + number)
        plugin.set_parameter(0, dust)
        plugin.set_parameter(1, dry_wet)
        expected = plugin.process(audio)
        fx.dust, fx.dry_wet = dust, dry_wet
        got = np.concatenate([fx.process(audio[:, start:end]) for start, end in pieces(frames)], axis=1)
        assert same_bits(got, expected), f"call {number}: {frames} frames of {np.dtype(dtype)}"


@pytest.mark.parametrize("dtype", DTYPES)
def test_without_a_seed_the_instance_draws_from_rand_as_the_plugin_does(open_vst, dtype):
    audio = make_signal(2000, dtype)
    vst2_ctypes.seed_random(42)
    plugin = open_vst()
    plugin.set_parameter(0, 0.8)
    vst2_ctypes.seed_random(42)
    fx = pellucine.Pellucine(dust=0.8)
    assert same_bits(fx.process(audio), plugin.process(audio))


@pytest.mark.parametrize("dtype", DTYPES)
def test_reset_starts_afresh(dtype):
    audio = make_signal(3000, dtype)
    fx = pellucine.Pellucine(dust=0.6, seed=5)
    first = fx.process(audio)
    assert not same_bits(fx.process(audio), first)  # the stream went on
    fx.reset(seed=5)
    assert same_bits(fx.process(audio), first)
    # Without a seed, new seeds from rand(), as a fresh instance draws them.
    vst2_ctypes.seed_random(9)
    fx.reset()
    vst2_ctypes.seed_random(9)
    assert same_bits(fx.process(audio), pellucine.Pellucine(dust=0.6).process(audio))


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy])
def test_a_copy_goes_on_from_the_same_state_on_its_own(duplicate):
    fx = pellucine.Pellucine(dust=0.7, dry_wet=0.9, seed=12)
    fx.process(make_signal(1000))
    twin = duplicate(fx)
    audio = make_signal(3000, seed=2)
    first = twin.process(audio)
    assert not same_bits(twin.process(audio), first)
    assert same_bits(fx.process(audio), first)  # untouched by the twin's calls
    assert (twin.dust, twin.dry_wet) == (fx.dust, fx.dry_wet)


# Views of the same samples in other memory layouts.
def _fortran(a):
    return np.asfortranarray(a)


def _every_other_frame(a):
    wide = np.zeros((2, 2 * a.shape[1]), a.dtype)
    wide[:, ::2] = a
    return wide[:, ::2]


def _frames_reversed(a):
    return np.ascontiguousarray(a[:, ::-1])[:, ::-1]


def _channels_reversed(a):
    return np.ascontiguousarray(a[::-1])[::-1]


def _slice_of_3d(a):
    block = np.zeros((2, 3, a.shape[1]), a.dtype)
    block[:, 1, :] = a
    return block[:, 1, :]


def _misaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    view = raw[1:].view(a.dtype).reshape(a.shape)
    view[...] = a
    return view


def _read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


LAYOUTS = [_fortran, _every_other_frame, _frames_reversed, _channels_reversed, _slice_of_3d, _misaligned,
           _read_only]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda f: f.__name__.strip("_"))
def test_any_layout_gives_the_bits_of_a_c_ordered_array(layout, dtype):
    audio = make_signal(10000, dtype)  # several blocks of the copied path
    view = layout(audio)
    assert np.array_equal(view, audio)
    expected = pellucine.Pellucine(dust=0.7, seed=3).process(audio)
    got = pellucine.Pellucine(dust=0.7, seed=3).process(view)
    assert got.flags.c_contiguous and got.dtype == dtype
    assert same_bits(got, expected)
    assert np.array_equal(view, audio)  # the input is left as it was


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", [np.ascontiguousarray, _fortran, _every_other_frame, _misaligned],
                         ids=lambda f: f.__name__.strip("_"))
def test_out_receives_the_result_also_in_place(layout, dtype):
    audio = make_signal(9000, dtype)
    expected = pellucine.Pellucine(dust=0.4, dry_wet=0.9, seed=11).process(audio)

    out = layout(np.zeros_like(audio))
    returned = pellucine.Pellucine(dust=0.4, dry_wet=0.9, seed=11).process(audio, out=out)
    assert returned is out and same_bits(out, expected)

    in_place = layout(audio.copy())
    assert pellucine.Pellucine(dust=0.4, dry_wet=0.9, seed=11).process(in_place, out=in_place) is in_place
    assert same_bits(in_place, expected)


# (input, out) as views of one array whose memory they share.
OVERLAPS = {
    "channels swapped": (lambda m: m, lambda m: m[::-1]),
    "frames reversed": (lambda m: m, lambda m: m[:, ::-1]),
    "frames shifted": (lambda m: m[:, :-3], lambda m: m[:, 3:]),
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("overlap", OVERLAPS.values(), ids=OVERLAPS.keys())
def test_an_out_that_overlaps_the_input_gets_the_result_of_the_whole_input(overlap, dtype):
    input_view, out_view = overlap
    audio = make_signal(12000, dtype)
    expected = pellucine.Pellucine(dust=0.9, seed=2).process(input_view(audio))
    memory = audio.copy()
    pellucine.Pellucine(dust=0.9, seed=2).process(input_view(memory), out=out_view(memory))
    assert same_bits(np.ascontiguousarray(out_view(memory)), expected)


def test_a_call_of_no_frames_leaves_the_stream_where_it_was():
    fx = pellucine.Pellucine(dust=0.3, seed=1)
    empty = fx.process(np.zeros((2, 0), np.float64))
    assert empty.shape == (2, 0) and empty.dtype == np.float64
    audio = make_signal(100)
    assert same_bits(fx.process(audio), pellucine.Pellucine(dust=0.3, seed=1).process(audio))


WRONG_AUDIO = [
    ([[0.0] * 4] * 2, TypeError, "must be a numpy array of shape (2, frames)"),
    (None, TypeError, "got NoneType"),
    (np.zeros((2, 8), np.int16), TypeError, "int16"),
    (np.zeros((2, 8), np.float16), TypeError, "float16"),
    (np.zeros((2, 8), np.complex64), TypeError, "complex64"),
    (np.zeros((2, 8), ">f4"), TypeError, "byte order"),
    (np.zeros((2, 8), object), TypeError, "object"),
    (np.zeros(8, np.float32), ValueError, "got shape (8,)"),
    (np.zeros((8, 2), np.float32), ValueError, "channels come first"),
    (np.zeros((1, 8), np.float32), ValueError, "got shape (1, 8)"),
    (np.zeros((3, 8), np.float64), ValueError, "got shape (3, 8)"),
    (np.zeros((2, 8, 1), np.float32), ValueError, "got shape (2, 8, 1)"),
    (np.float32(0.5), TypeError, "float32"),
]


@pytest.mark.parametrize("audio,error,words", WRONG_AUDIO, ids=lambda v: None)
def test_wrong_audio_is_refused_before_anything_is_processed(audio, error, words):
    fx = pellucine.Pellucine(dust=0.5, seed=4)
    with pytest.raises(error) as raised:
        fx.process(audio)
    assert words in str(raised.value)
    signal = make_signal(1000)
    assert same_bits(fx.process(signal), pellucine.Pellucine(dust=0.5, seed=4).process(signal))


def _read_only_zeros(shape, dtype):
    out = np.zeros(shape, dtype)
    out.setflags(write=False)
    return out


WRONG_OUT = [
    ([[0.0] * 100] * 2, TypeError, "got list"),
    (np.zeros((2, 100), np.float64), TypeError, "holding float32 samples, as the audio does; got an array of float64"),
    (np.zeros((2, 99), np.float32), ValueError, "shape (2, 100)"),
    (np.zeros((100, 2), np.float32), ValueError, "got shape (100, 2)"),
    (_read_only_zeros((2, 100), np.float32), ValueError, "read-only"),
]


@pytest.mark.parametrize("out,error,words", WRONG_OUT, ids=lambda v: None)
def test_a_wrong_out_is_refused_and_nothing_written(out, error, words):
    audio = make_signal(100)
    kept = audio.copy()
    fx = pellucine.Pellucine(dust=0.5, seed=4)
    with pytest.raises(error) as raised:
        fx.process(audio, out=out)
    assert words in str(raised.value)
    assert same_bits(audio, kept)
    if isinstance(out, np.ndarray):
        assert not out.any()
    assert same_bits(fx.process(audio), pellucine.Pellucine(dust=0.5, seed=4).process(audio))


SET_VALUES = [  # set, then read back
    (0.25, 0.25),
    (0.6, float(np.float32(0.6))),
    (1.5, 1.0),
    (-0.2, 0.0),
    (math.inf, 1.0),
    (-math.inf, 0.0),
    (1e300, 1.0),  # clamped before it is narrowed to float32
    (np.float32(0.3), float(np.float32(0.3))),
    (1, 1.0),
]


@pytest.mark.parametrize("name", ["dust", "dry_wet"])
@pytest.mark.parametrize("value,stored", SET_VALUES)
def test_parameters_are_clamped_into_zero_to_one(name, value, stored):
    fx = pellucine.Pellucine(**{name: value})
    assert getattr(fx, name) == stored
    fx = pellucine.Pellucine()
    setattr(fx, name, value)
    assert getattr(fx, name) == stored


@pytest.mark.parametrize("name", ["dust", "dry_wet"])
def test_a_nan_leaves_the_value(name):
    fx = pellucine.Pellucine(**{name: math.nan})
    assert getattr(fx, name) == {"dust": 0.0, "dry_wet": 1.0}[name]
    setattr(fx, name, 0.5)
    setattr(fx, name, math.nan)
    assert getattr(fx, name) == 0.5


@pytest.mark.parametrize("value", ["0.5", None, True, [0.5], 1j])
def test_a_parameter_that_is_no_number_is_refused(value):
    fx = pellucine.Pellucine(dust=0.5)
    with pytest.raises(TypeError, match="dust must be a number from 0 to 1"):
        fx.dust = value
    with pytest.raises(TypeError, match="dry_wet must be a number from 0 to 1"):
        pellucine.Pellucine(dry_wet=value)
    assert fx.dust == 0.5


@pytest.mark.parametrize("seed,error", [(-1, ValueError), (2**32, ValueError), (1.5, TypeError),
                                        ("7", TypeError)])
def test_a_seed_outside_the_c_library_range_is_refused(seed, error):
    with pytest.raises(error, match="seed must be an integer from 0 to 4294967295"):
        pellucine.Pellucine(seed=seed)
    with pytest.raises(error, match="seed must be an integer"):
        pellucine.Pellucine().reset(seed=seed)


def test_the_largest_seed_is_the_plugins_too(open_vst):
    audio = make_signal(500)
    plugin = open_vst(seed=2**32 - 1)
    assert same_bits(pellucine.Pellucine(seed=2**32 - 1).process(audio), plugin.process(audio))


def _state(dust: float, dry_wet: float) -> bytes:
    return struct.pack("<ff", dust, dry_wet)


def test_the_state_is_the_plugins_chunk(open_vst):
    plugin = open_vst()
    plugin.set_parameter(0, 0.3)
    plugin.set_parameter(1, 0.75)
    fx = pellucine.Pellucine(dust=0.3, dry_wet=0.75)
    assert fx.state == plugin.chunk() == _state(0.3, 0.75)
    # And the plug-in takes ours.
    fx.dust = 0.9
    plugin.set_chunk(fx.state)
    assert plugin.parameter(0) == fx.dust and plugin.parameter(1) == fx.dry_wet


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_a_state_round_trips(kind):
    source = pellucine.Pellucine(dust=0.125, dry_wet=0.5)
    target = pellucine.Pellucine()
    target.state = kind(source.state)
    assert target.state == source.state
    assert (target.dust, target.dry_wet) == (0.125, 0.5)


def test_state_values_are_taken_as_set_values_are():
    fx = pellucine.Pellucine(dust=0.2, dry_wet=0.4)
    fx.state = _state(2.0, math.nan)
    assert (fx.dust, fx.dry_wet) == (1.0, float(np.float32(0.4)))


@pytest.mark.parametrize("value,error,words", [
    (b"\x00" * 7, ValueError, "is 8 bytes"),
    (b"\x00" * 9, ValueError, "got 9"),
    ("00000000", TypeError, "got str"),
    (None, TypeError, "got NoneType"),
])
def test_a_wrong_state_is_refused(value, error, words):
    fx = pellucine.Pellucine(dust=0.2)
    with pytest.raises(error, match=words):
        fx.state = value
    assert fx.state == _state(0.2, 1.0)


# The C library's rounding modes on x86 (fenv.h).
FE_TONEAREST, FE_UPWARD = 0, 0x800


@pytest.mark.parametrize("dtype", DTYPES)
def test_processing_ignores_and_keeps_the_callers_rounding_mode(dtype):
    libm = ctypes.CDLL("libm.so.6")
    audio = make_signal(5000, dtype)
    expected = pellucine.Pellucine(dust=0.8, dry_wet=0.7, seed=6).process(audio)
    fx = pellucine.Pellucine(dust=0.8, dry_wet=0.7, seed=6)
    assert libm.fesetround(FE_UPWARD) == 0
    try:
        got = fx.process(audio)
        assert libm.fegetround() == FE_UPWARD
    finally:
        libm.fesetround(FE_TONEAREST)
    assert same_bits(got, expected)


def test_repr_shows_the_parameters():
    assert repr(pellucine.Pellucine(dust=0.6, dry_wet=0.25)) == "Pellucine(dust=0.6, dry_wet=0.25)"
