"""Recordings read in chunks and mixed to the mono samples a line is fed.

WAV files are read here, in pure Python (with NumPy when it is installed,
for speed; the results are the same): PCM of 8, 16, 24 and 32 bits, IEEE
float of 32 and 64 bits, A-law and mu-law, plain or WAVE_FORMAT_EXTENSIBLE,
any number of channels and any rate. Other files (FLAC, AIFF, Ogg, ADPCM
WAV, ...) are read through the soundfile package when it is installed.

The samples are those tessic-vtool analyze takes from the same file: each
sample in 16-bit units (integer PCM scaled to 16 bits exactly, float times
32768, NaN and infinities as 0), the mean of the channels in double
precision; at 8000 Hz rounded to the nearest 16-bit value (halves away from
zero) and clipped, at other rates handed to the line's resampler as 32-bit
floats of full scale 1.0.
"""

import math
import os
import struct
import sys
import warnings
from array import array

try:
    import numpy as _np
except ImportError:  # the pure-Python path
    _np = None

LINE_RATE = 8000
LOWEST_RATE = 1000

_PCM, _FLOAT, _ALAW, _ULAW, _EXTENSIBLE = 1, 3, 6, 7, 0xFFFE
# The GUID of an extensible format after its first two bytes (the tag).
_GUID_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"


class AudioError(ValueError):
    """A recording that cannot be read: what is wrong with it."""


class TruncatedWarning(UserWarning):
    """The recording's sample chunk states more bytes than the file holds:
    the call was cut, and what is there is analysed."""


def _alaw(code):
    code ^= 0x55
    t = (code & 0x0F) << 4
    seg = (code & 0x70) >> 4
    t = t + 8 if seg == 0 else (t + 0x108) << (seg - 1)
    return t if code & 0x80 else -t


def _ulaw(code):
    code = ~code & 0xFF
    t = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4)
    return 0x84 - t if code & 0x80 else t - 0x84


# G.711 codes in 16-bit units.
_ALAW_UNITS = [float(_alaw(c)) for c in range(256)]
_ULAW_UNITS = [float(_ulaw(c)) for c in range(256)]

# Encodings: (bytes a sample, NumPy dtype or None, what a stored value is in
# 16-bit units).
_ENCODINGS = {
    "u8": (1, "u1"),
    "s16": (2, "<i2"),
    "s24": (3, None),
    "s32": (4, "<i4"),
    "f32": (4, "<f4"),
    "f64": (8, "<f8"),
    "alaw": (1, "u1"),
    "ulaw": (1, "u1"),
}


def _encoding(tag, bits, path):
    if tag == _PCM:
        by_bits = {8: "u8", 16: "s16", 24: "s24", 32: "s32"}
    elif tag == _FLOAT:
        by_bits = {32: "f32", 64: "f64"}
    elif tag in (_ALAW, _ULAW):
        by_bits = {8: "alaw" if tag == _ALAW else "ulaw"}
    else:
        return None
    if bits not in by_bits:
        raise AudioError("%s: WAV samples of %d bits in format 0x%04x are not read" % (path, bits, tag))
    return by_bits[bits]


class _Wav:
    """The sample chunk of a RIFF/WAVE file, read in whole frames."""

    def __init__(self, path):
        self.path = path
        self._file = open(path, "rb")
        try:
            self._parse()
        except BaseException:
            self._file.close()
            raise

    def _parse(self):
        f, path = self._file, self.path
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise _NotWav()
        size = os.fstat(f.fileno()).st_size
        fmt = None
        while True:
            ch = f.read(8)
            if len(ch) < 8:
                raise AudioError("%s: a WAV file without a data chunk" % path)
            name, length = ch[:4], struct.unpack("<I", ch[4:])[0]
            if name == b"fmt ":
                if length < 16:
                    raise AudioError("%s: a WAV format chunk of %d bytes" % (path, length))
                fmt = f.read(length)
                if len(fmt) < length:
                    raise AudioError("%s: the WAV format chunk is cut short" % path)
                if length & 1:
                    f.seek(1, 1)
            elif name == b"data":
                break
            else:
                f.seek(length + (length & 1), 1)
        if fmt is None:
            raise AudioError("%s: a WAV data chunk before its format chunk" % path)
        tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag == _EXTENSIBLE:
            if len(fmt) < 40 or fmt[26:40] != _GUID_TAIL:
                raise AudioError("%s: an extensible WAV format that is not read" % path)
            tag = struct.unpack("<H", fmt[24:26])[0]
        self.encoding = _encoding(tag, bits, path)
        if self.encoding is None:
            raise _NotWav()  # another encoding (ADPCM, GSM, ...): for soundfile
        if channels < 1:
            raise AudioError("%s: a WAV file without channels" % path)
        self.width = _ENCODINGS[self.encoding][0]
        if align != channels * self.width:
            raise AudioError("%s: WAV frames of %d bytes for %d channels of %d bits" % (path, align, channels, bits))
        self.channels, self.rate, self._frame = channels, rate, align
        at = f.tell()
        # 0 and 0xFFFFFFFF: left by a writer that could not seek back (a
        # pipe); the samples run to the end of the file.
        if length in (0, 0xFFFFFFFF):
            length = size - at
        elif at + length > size:
            warnings.warn(TruncatedWarning("%s: the WAV data chunk states %d bytes, the file holds %d of them"
                                           % (path, length, size - at)), stacklevel=2)
            length = size - at
        self._left = length - length % align  # a part frame at the end is dropped

    def read(self, frames):
        n = min(frames * self._frame, self._left)
        data = self._file.read(n) if n else b""
        data = data[:len(data) - len(data) % self._frame]
        self._left = self._left - len(data) if data else 0
        return data

    def close(self):
        self._file.close()


class _NotWav(Exception):
    pass


class _SoundFile:
    """Any other file libsndfile reads, through the soundfile package: its
    doubles are the scale tessic-vtool reads every format in."""

    def __init__(self, path, soundfile):
        try:
            self._sf = soundfile.SoundFile(path)
        except Exception as e:  # soundfile raises its own error types
            raise AudioError("%s: not an audio file that can be read (%s)" % (path, e)) from None
        self.encoding, self.channels, self.rate, self.width = "f64", self._sf.channels, self._sf.samplerate, 8

    def read(self, frames):
        return self._sf.read(frames, dtype="float64", always_2d=True).tobytes()

    def close(self):
        self._sf.close()


def open_audio(path):
    """The recording at path, with .rate, .channels, .encoding and
    read(frames) giving the bytes of whole frames."""
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise AudioError("%s: not a regular file" % path)
    try:
        reader = _Wav(path)
    except _NotWav:
        try:
            import soundfile
        except ImportError:
            raise AudioError("%s: not a WAV file of PCM, float, A-law or mu-law samples; install the soundfile "
                             "package (python3-soundfile) to read other formats here, or analyse it with "
                             "tessic-vtool analyze" % path) from None
        reader = _SoundFile(path, soundfile)
    if reader.rate < LOWEST_RATE:
        reader.close()
        raise AudioError("%s: a sample rate of %d Hz; the lowest read is %d Hz" % (path, reader.rate, LOWEST_RATE))
    return reader


def _round_half_away(v):
    # As C's round(): a - floor(a) is exact for every double, so a half is
    # seen as a half (floor(v + 0.5) would take 0.49999999999999994 up).
    a = abs(v)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return -r if v < 0 else r


def _pcm(v):
    r = _round_half_away(v)
    return -32768 if r <= -32768 else (32767 if r >= 32767 else int(r))


def _units_pure(data, encoding):
    """The stored values as 16-bit units, a list of floats."""
    if encoding in ("alaw", "ulaw"):
        table = _ALAW_UNITS if encoding == "alaw" else _ULAW_UNITS
        return [table[b] for b in data]
    if encoding == "u8":
        return [(b - 128) * 256.0 for b in data]
    if encoding == "s24":
        # Each 24-bit sample as the top three bytes of a 32-bit one.
        wide = bytearray(len(data) // 3 * 4)
        wide[1::4], wide[2::4], wide[3::4] = data[0::3], data[1::3], data[2::3]
        data, scale = bytes(wide), 1.0 / 65536.0
    elif encoding == "s32":
        scale = 1.0 / 65536.0
    elif encoding == "s16":
        scale = 1.0
    else:
        scale = 32768.0
    values = array({"s16": "h", "s24": "i", "s32": "i", "f32": "f", "f64": "d"}[encoding])
    values.frombytes(data)
    if sys.byteorder == "big":
        values.byteswap()
    if encoding in ("f32", "f64"):
        return [x * scale if math.isfinite(x) else 0.0 for x in values]
    return [x * scale for x in values]


def _mix_pure(data, encoding, channels, rate):
    units = _units_pure(data, encoding)
    if channels == 1:
        mono = units
    else:
        mono = []
        for at in range(0, len(units), channels):
            s = units[at]
            for c in range(1, channels):
                s += units[at + c]
            mono.append(s / channels)
    if rate == LINE_RATE:
        return array("h", [_pcm(v) for v in mono])
    return array("f", [v / 32768.0 for v in mono])


def _mix_numpy(data, encoding, channels, rate):
    np = _np
    if encoding == "s24":
        raw = np.frombuffer(data, dtype="u1").reshape(-1, 3)
        wide = np.zeros((raw.shape[0], 4), dtype="u1")
        wide[:, 1:] = raw
        units = wide.view("<i4").ravel() / 65536.0
    else:
        stored = np.frombuffer(data, dtype=_ENCODINGS[encoding][1])
        if encoding in ("alaw", "ulaw"):
            units = np.array(_ALAW_UNITS if encoding == "alaw" else _ULAW_UNITS)[stored]
        elif encoding == "u8":
            units = (stored.astype(np.float64) - 128.0) * 256.0
        elif encoding == "s32":
            units = stored / 65536.0
        elif encoding == "s16":
            units = stored.astype(np.float64)
        else:
            units = stored.astype(np.float64) * 32768.0
            units[~np.isfinite(units)] = 0.0
    frames = units.reshape(-1, channels)
    mono = frames[:, 0].copy()
    for c in range(1, channels):  # channel by channel, in the order C sums them
        mono += frames[:, c]
    if channels > 1:
        mono /= channels
    if rate == LINE_RATE:
        a = np.abs(mono)
        f = np.floor(a)
        r = np.copysign(f + (a - f >= 0.5), mono)
        return np.clip(r, -32768, 32767).astype("<i2")
    return (mono / 32768.0).astype(np.float32)


def mono(reader, data):
    """Whole frames read from reader as the mono samples a line is fed:
    int16 at 8000 Hz, else float32 of full scale 1.0 (a NumPy array, or an
    array.array without NumPy)."""
    mix = _mix_numpy if _np is not None else _mix_pure
    return mix(data, reader.encoding, reader.channels, reader.rate)
