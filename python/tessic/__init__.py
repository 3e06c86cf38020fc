"""Telephone-line analysis in Python, over the installed libtessic_line.

    import tessic
    for event in tessic.analyze("call.wav"):   # WAV PCM/float/G.711, any rate
        print(event["event"], event["time"])

    line = tessic.Line(rate=16000)
    for chunk in chunks:                 # bytes, array('h'), NumPy int16/float32
        for event in line.feed(chunk):
            ...
    events = line.finish()

Events are dicts equal to the JSON lines tessic-vtool prints (without its
"file" or "line" members): "time", "event" and the event's members. The
library is found through TESSIC_LINE_LIBRARY (a path), else the system's
library path (libtessic_line.so.1).
"""

import ctypes
import ctypes.util
import json
import os

from . import _audio
from ._audio import AudioError, TruncatedWarning

__all__ = ["AudioError", "EVENT_CODES", "Line", "TessicError", "TruncatedWarning", "analyze", "library_version"]

# Line event names, as in events files, and their codes.
EVENT_CODES = {
    "plug-in": 1,
    "plug-out": 2,
    "line-reset": 3,
    "ring": 4,
    "hook-off": 5,
    "hook-on": 6,
    "ring-cancel": 7,
}

_FORMATS = {"s16": (0, 2), "f32": (1, 4)}
_CALLER_ID = {"fsk": 1, "dtmf": 2}

_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_AUDIO_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class _Settings(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("input_rate", ctypes.c_uint32),
        ("input_format", ctypes.c_uint32),
        ("agc", ctypes.c_int32),
        ("mask_dtmf", ctypes.c_int32),
        ("diagnostics", ctypes.c_int32),
        ("caller_id", ctypes.c_uint32),
        ("queue_capacity", ctypes.c_uint32),
        ("dtmf_threshold", ctypes.c_uint32),
        ("plug_in", ctypes.c_int32),
        ("callback", _CALLBACK),
        ("audio_callback", _AUDIO_CALLBACK),
        ("user_data", ctypes.c_void_p),
    ]


class _Field(ctypes.Structure):
    _fields_ = [("key", ctypes.c_char_p), ("value", ctypes.c_void_p), ("value_length", ctypes.c_size_t)]


class _Burst(ctypes.Structure):
    _fields_ = [
        ("measured", ctypes.c_int32),
        ("mark_hz", ctypes.c_double),
        ("space_hz", ctypes.c_double),
        ("level_dbm0", ctypes.c_double),
        ("twist_db", ctypes.c_double),
        ("noise_dbm0", ctypes.c_double),
        ("snr_db", ctypes.c_double),
        ("start_sample", ctypes.c_uint64),
        ("end_sample", ctypes.c_uint64),
    ]


class _Event(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_uint32),
        ("code", ctypes.c_uint32),
        ("sample", ctypes.c_uint64),
        ("end_sample", ctypes.c_uint64),
        ("key", ctypes.c_char),
        ("standard", ctypes.c_uint32),
        ("message_type", ctypes.c_uint32),
        ("type_name", ctypes.c_char_p),
        ("status", ctypes.c_char_p),
        ("checksum_ok", ctypes.c_int32),
        ("bytes", ctypes.c_void_p),
        ("byte_count", ctypes.c_size_t),
        ("skipped_bytes", ctypes.c_size_t),
        ("extra_bytes", ctypes.c_size_t),
        ("fields", ctypes.POINTER(_Field)),
        ("field_count", ctypes.c_size_t),
        ("burst", _Burst),
        ("json", ctypes.c_void_p),
        ("json_length", ctypes.c_size_t),
    ]


class TessicError(Exception):
    """A call of the library failed: the code and its words."""

    def __init__(self, code, what):
        super().__init__("%s: %s" % (what, _library().tessic_line_strerror(code).decode()))
        self.code = code


_lib = None


def _library():
    global _lib
    if _lib is not None:
        return _lib
    name = os.environ.get("TESSIC_LINE_LIBRARY") or ctypes.util.find_library("tessic_line") or "libtessic_line.so.1"
    lib = ctypes.CDLL(name)
    lib.tessic_line_version.restype = ctypes.c_char_p
    lib.tessic_line_strerror.restype = ctypes.c_char_p
    lib.tessic_line_strerror.argtypes = [ctypes.c_int]
    lib.tessic_line_settings_init.argtypes = [ctypes.POINTER(_Settings)]
    lib.tessic_line_create.restype = ctypes.c_void_p
    lib.tessic_line_create.argtypes = [ctypes.POINTER(_Settings), ctypes.POINTER(ctypes.c_int)]
    lib.tessic_line_destroy.argtypes = [ctypes.c_void_p]
    lib.tessic_line_feed.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    lib.tessic_line_post_event.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.tessic_line_finish.argtypes = [ctypes.c_void_p]
    lib.tessic_line_poll.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    lib.tessic_line_dropped_events.restype = ctypes.c_uint64
    lib.tessic_line_dropped_events.argtypes = [ctypes.c_void_p]
    lib.tessic_line_samples.restype = ctypes.c_uint64
    lib.tessic_line_samples.argtypes = [ctypes.c_void_p]
    _lib = lib
    return lib


def library_version():
    """The installed library's version, such as "1.0.0"."""
    return _library().tessic_line_version().decode()


class Line:
    """One telephone line: audio in as it comes, events out as they happen."""

    def __init__(self, rate=8000, sample_format="s16", agc=True, mask_dtmf=False, diagnostics=True,
                 caller_id=("fsk", "dtmf"), plug_in=True):
        if sample_format not in _FORMATS:
            raise ValueError("sample_format: 's16' or 'f32'")
        lib = _library()
        s = _Settings()
        lib.tessic_line_settings_init(ctypes.byref(s))
        s.input_rate = int(rate)
        s.input_format, self._width = _FORMATS[sample_format]
        s.agc = 1 if agc else 0
        s.mask_dtmf = 1 if mask_dtmf else 0
        s.diagnostics = 1 if diagnostics else 0
        s.caller_id = sum(_CALLER_ID[c] for c in set(caller_id))
        s.queue_capacity = 65536
        s.plug_in = 1 if plug_in else 0
        err = ctypes.c_int(0)
        self._handle = lib.tessic_line_create(ctypes.byref(s), ctypes.byref(err))
        if not self._handle:
            raise TessicError(err.value, "tessic_line_create")
        self._lib = lib

    def _check(self, code, what):
        if code < 0:
            raise TessicError(code, what)

    def _take(self):
        events = []
        ev = _Event()
        while True:
            r = self._lib.tessic_line_poll(self._handle, ctypes.byref(ev))
            self._check(r, "tessic_line_poll")
            if r == 0:
                break
            events.append(json.loads(ctypes.string_at(ev.json, ev.json_length).decode("utf-8")))
        if self._lib.tessic_line_dropped_events(self._handle):
            raise TessicError(-7, "events dropped")
        return events

    def feed(self, samples):
        """Audio at the line's rate and format (anything with the buffer
        protocol: bytes, array('h'), a NumPy array); returns the events it
        completed."""
        self._require_open()
        view = memoryview(samples)
        if not view.c_contiguous:
            raise ValueError("samples must be contiguous")
        if view.itemsize not in (1, self._width):
            # Such as float64 fed to an f32 line: never taken as other samples.
            raise ValueError("samples of %d bytes each for a line of %d-byte samples" % (view.itemsize, self._width))
        view = view.cast("B")
        n = view.nbytes
        if n % self._width:
            raise ValueError("samples: %d bytes is not whole samples" % n)
        buf = (ctypes.c_char * n).from_buffer_copy(view) if n else None
        self._check(self._lib.tessic_line_feed(self._handle, buf, n), "tessic_line_feed")
        return self._take()

    def post_event(self, event):
        """A line event, by name ("ring", "hook-off", ...) or code; applied
        before the next record block."""
        self._require_open()
        code = EVENT_CODES[event] if isinstance(event, str) else int(event)
        self._check(self._lib.tessic_line_post_event(self._handle, code), "tessic_line_post_event")

    def finish(self):
        """The end of the audio; returns the last events."""
        self._require_open()
        self._check(self._lib.tessic_line_finish(self._handle), "tessic_line_finish")
        return self._take()

    @property
    def samples(self):
        """Samples at 8000 Hz analysed so far."""
        self._require_open()
        return self._lib.tessic_line_samples(self._handle)

    def _require_open(self):
        if not self._handle:
            raise ValueError("the line is closed")

    def close(self):
        if self._handle:
            self._lib.tessic_line_destroy(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


def _block_of(seconds):
    # The block (160 samples at 8000 Hz) that holds the time, as analyze takes it.
    return int(seconds * 50.0 + 1e-9)


def analyze(path, events=(), chunk_seconds=1.0, **line_options):
    """Yields the events of a recording as it is read, in chunks of
    chunk_seconds. WAV files of PCM (8, 16, 24, 32 bits), float (32, 64
    bits), A-law or mu-law samples, plain or extensible, are read here,
    other formats through the soundfile package when it is installed; any
    rate and any number of channels, mixed to one as tessic-vtool analyze
    mixes them. events: (seconds, name) pairs of line events, applied as
    analyze applies an events file. Raises AudioError for what it cannot
    read; a sample chunk cut short is read as far as it goes, with a
    TruncatedWarning."""
    reader = _audio.open_audio(path)
    try:
        rate = reader.rate
        due = sorted(((float(s), EVENT_CODES[n] if isinstance(n, str) else int(n)) for s, n in events),
                     key=lambda e: _block_of(e[0]))
        line_options.setdefault("plug_in", not any(code == 1 for _, code in due))
        line_options["sample_format"] = "s16" if rate == _audio.LINE_RATE else "f32"
        with Line(rate=rate, **line_options) as line:
            frames_per_chunk = max(1, int(rate * chunk_seconds))
            done = 0  # frames fed
            nxt = 0
            while True:
                # Events due at the block the next frame starts: before it.
                while nxt < len(due) and _block_of(due[nxt][0]) * 160 * rate <= done * 8000:
                    line.post_event(due[nxt][1])
                    nxt += 1
                want = frames_per_chunk
                if nxt < len(due):
                    # Up to the input frame where the event's block starts.
                    frame = -(-_block_of(due[nxt][0]) * 160 * rate // 8000)
                    want = min(want, max(1, frame - done))
                data = reader.read(want)
                if not data:
                    break
                samples = _audio.mono(reader, data)
                done += len(samples)
                yield from line.feed(samples)
            for _, code in due[nxt:]:
                line.post_event(code)
            yield from line.finish()
    finally:
        reader.close()
