"""A small VST 2.4 host in ctypes: loads a plug-in binary through its exported
entry, as a host does, and drives its effect record. For the Python tests and
the Python benchmark, which compare the package with the built plug-in in the
same process."""

from __future__ import annotations

import ctypes
from typing import Optional

import numpy as np

_libc = ctypes.CDLL(None)
_libc.srand.argtypes = [ctypes.c_uint]

# From the interface's published numbers.
_MAGIC = int.from_bytes(b"VstP", "big")
_AUDIO_MASTER_VERSION = 1
_EFF_OPEN, _EFF_CLOSE = 0, 1
_EFF_SET_SAMPLE_RATE, _EFF_SET_BLOCK_SIZE, _EFF_MAINS_CHANGED = 10, 11, 12
_EFF_GET_CHUNK, _EFF_SET_CHUNK = 23, 24

_AudioMaster = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_float)


class _AEffect(ctypes.Structure):
    _pack_ = 8
    _fields_ = [
        ("magic", ctypes.c_int32),
        ("dispatcher", ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                        ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_float)),
        ("process", ctypes.c_void_p),
        ("setParameter", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_float)),
        ("getParameter", ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_void_p, ctypes.c_int32)),
        ("numPrograms", ctypes.c_int32),
        ("numParams", ctypes.c_int32),
        ("numInputs", ctypes.c_int32),
        ("numOutputs", ctypes.c_int32),
        ("flags", ctypes.c_int32),
        ("resvd1", ctypes.c_ssize_t),
        ("resvd2", ctypes.c_ssize_t),
        ("initialDelay", ctypes.c_int32),
        ("realQualities", ctypes.c_int32),
        ("offQualities", ctypes.c_int32),
        ("ioRatio", ctypes.c_float),
        ("object", ctypes.c_void_p),
        ("user", ctypes.c_void_p),
        ("uniqueID", ctypes.c_int32),
        ("version", ctypes.c_int32),
        ("processReplacing", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                              ctypes.POINTER(ctypes.c_void_p), ctypes.c_int32)),
        ("processDoubleReplacing", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                                    ctypes.POINTER(ctypes.c_void_p), ctypes.c_int32)),
        ("future", ctypes.c_char * 56),
    ]


assert ctypes.sizeof(_AEffect) == 192


@_AudioMaster
def _host_callback(effect, opcode, index, value, ptr, opt):
    return 2400 if opcode == _AUDIO_MASTER_VERSION else 0


def seed_random(seed: int) -> None:
    """srand(seed) in this process's C library, the one the plug-ins draw from."""
    _libc.srand(seed)


class Vst2Effect:
    """One instance of a VST 2.4 effect, opened, set up and resumed."""

    def __init__(self, path: str, seed: Optional[int] = None, sample_rate: float = 48000.0,
                 block_size: int = 512) -> None:
        self._library = ctypes.CDLL(path)  # RTLD_LOCAL, as hosts load plug-ins
        entry = self._library.VSTPluginMain
        entry.restype = ctypes.POINTER(_AEffect)
        entry.argtypes = [_AudioMaster]
        if seed is not None:
            seed_random(seed)  # right before the instance is created
        pointer = entry(_host_callback)
        if not pointer or pointer.contents.magic != _MAGIC:
            raise RuntimeError(f"{path}: no VST 2.4 effect")
        self._pointer = pointer
        self._effect = pointer.contents
        self.dispatch(_EFF_OPEN)
        self.dispatch(_EFF_SET_SAMPLE_RATE, opt=sample_rate)
        self.dispatch(_EFF_SET_BLOCK_SIZE, value=block_size)
        self.dispatch(_EFF_MAINS_CHANGED, value=1)

    def dispatch(self, opcode: int, index: int = 0, value: int = 0, ptr=None, opt: float = 0.0) -> int:
        return self._effect.dispatcher(self._pointer, opcode, index, value, ptr, opt)

    def set_parameter(self, index: int, value: float) -> None:
        self._effect.setParameter(self._pointer, index, value)

    def parameter(self, index: int) -> float:
        return self._effect.getParameter(self._pointer, index)

    def chunk(self) -> bytes:
        data = ctypes.c_void_p()
        size = self.dispatch(_EFF_GET_CHUNK, ptr=ctypes.byref(data))
        return ctypes.string_at(data, size)

    def set_chunk(self, chunk: bytes) -> None:
        buffer = ctypes.create_string_buffer(chunk, len(chunk))
        self.dispatch(_EFF_SET_CHUNK, value=len(chunk), ptr=buffer)

    def process(self, audio: np.ndarray, out: Optional[np.ndarray] = None) -> np.ndarray:
        """One processing call over a (2, frames) array: processReplacing for
        float32, processDoubleReplacing for float64."""
        audio = np.ascontiguousarray(audio)
        if out is None:
            out = np.empty_like(audio)
        channels = ctypes.c_void_p * 2
        inputs = channels(*(audio[c].ctypes.data for c in range(2)))
        outputs = channels(*(out[c].ctypes.data for c in range(2)))
        call = self._effect.processReplacing if audio.dtype == np.float32 else self._effect.processDoubleReplacing
        call(self._pointer, inputs, outputs, audio.shape[1])
        return out

    def close(self) -> None:
        if self._pointer:
            self.dispatch(_EFF_MAINS_CHANGED, value=0)
            self.dispatch(_EFF_CLOSE)
            self._pointer = None

    def __enter__(self) -> "Vst2Effect":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
