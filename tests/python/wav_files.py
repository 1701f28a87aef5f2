"""Float WAV files for the tests, written and read without a library: the
format tag 3 (IEEE float) or the extensible header that names it."""

from __future__ import annotations

import struct
from pathlib import Path

import numpy as np

_IEEE_FLOAT = 3
_EXTENSIBLE = 0xFFFE


def write_wav(path: Path, audio: np.ndarray, sample_rate: int = 48000) -> None:
    """Writes (channels, frames) float32 or float64 samples as they are."""
    channels, _ = audio.shape
    width = audio.dtype.itemsize
    data = np.ascontiguousarray(audio.T).astype(audio.dtype.newbyteorder("<")).tobytes()
    fmt = struct.pack("<HHIIHH", _IEEE_FLOAT, channels, sample_rate, sample_rate * channels * width,
                      channels * width, 8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path: Path) -> np.ndarray:
    """The (channels, frames) samples of a float WAV file."""
    raw = path.read_bytes()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    chunks, offset = {}, 12
    while offset + 8 <= len(raw):
        name, size = raw[offset:offset + 4], struct.unpack("<I", raw[offset + 4:offset + 8])[0]
        chunks[name] = raw[offset + 8:offset + 8 + size]
        offset += 8 + size + (size & 1)
    tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    if tag == _EXTENSIBLE:
        tag = struct.unpack("<H", chunks[b"fmt "][24:26])[0]
    if tag != _IEEE_FLOAT or bits not in (32, 64):
        raise ValueError(f"{path}: not 32- or 64-bit float samples (format {tag}, {bits} bits)")
    samples = np.frombuffer(chunks[b"data"], "<f4" if bits == 32 else "<f8")
    return samples.reshape(-1, channels).T.astype(samples.dtype.newbyteorder("="))
