"""The Python package against tessic-vtool analyze on the same recordings
(by name and through a pipe): the same events, key for key and byte for byte. Needs TESSIC_VTOOL (the
program) and the library (TESSIC_LINE_LIBRARY or the system's path)."""

import array
import json
import os
import struct
import subprocess
import sys
import wave

import pytest

import tessic

PROGRAM = os.environ.get("TESSIC_VTOOL", "tessic-vtool")


def synth(tmp_path, name, options):
    wav = tmp_path / (name + ".wav")
    subprocess.run([PROGRAM, "synth", "-o", str(wav), "--datetime", "03141592"] + options, check=True,
                   capture_output=True)
    return wav


def read_events(path):
    out = []
    for line in path.read_text().splitlines():
        line = line.split("#")[0].strip()
        if line:
            seconds, name = line.split()
            out.append((float(seconds), name))
    return out


def canonical(events):
    keyed = []
    for e in events:
        if e["event"] not in ("line_event", "dtmf", "caller_id"):
            continue
        e = dict(e)
        e.pop("file", None)
        keyed.append((e["time"], json.dumps(e, sort_keys=True)))
    return [text for _, text in sorted(keyed)]


@pytest.fixture(autouse=True)
def own_profile(tmp_path, monkeypatch):
    monkeypatch.setenv("TESSIC_VAXO_INI", str(tmp_path / "tessic_vaxo.ini"))


CASES = {
    "bell202": ["--dtmf", "123#"],
    "v23": ["--standard", "v23", "--sdmf"],
    "dtmf": ["--standard", "dtmf", "--dtmf", "7"],
    "noisy": ["--snr", "25", "--dtmf", "0*"],
}


@pytest.mark.parametrize("name", sorted(CASES))
@pytest.mark.parametrize("chunk_seconds", [0.02, 0.37, 5.0])
def test_same_events_as_analyze(tmp_path, name, chunk_seconds):
    wav = synth(tmp_path, name, CASES[name])
    events_file = wav.with_suffix(".events")
    cli = subprocess.run([PROGRAM, "analyze", "--json", "--events", str(events_file), str(wav)], check=True,
                         capture_output=True, text=True).stdout
    expected = canonical(json.loads(line) for line in cli.splitlines())
    assert any('"caller_id"' in e for e in expected)
    # The program reading the recording from a pipe, as it arrives, too.
    cat = subprocess.Popen(["cat", str(wav)], stdout=subprocess.PIPE)
    piped = subprocess.run([PROGRAM, "analyze", "--json", "--events", str(events_file), "-"], stdin=cat.stdout,
                           check=True, capture_output=True, text=True).stdout
    cat.stdout.close()
    assert cat.wait() == 0
    assert canonical(json.loads(line) for line in piped.splitlines()) == expected
    got = canonical(tessic.analyze(wav, events=read_events(events_file), chunk_seconds=chunk_seconds))
    assert got == expected


def test_line_takes_arrays_and_other_rates(tmp_path):
    wav = synth(tmp_path, "call", ["--dtmf", "58"])
    with wave.open(str(wav)) as w:
        pcm = array.array("h", w.readframes(w.getnframes()))
    at8k = tessic.Line()
    events = at8k.feed(pcm) + at8k.finish()
    keys = "".join(e["key"] for e in events if e["event"] == "dtmf")
    ids = [e["bytes"] for e in events if e["event"] == "caller_id"]
    assert keys == "58" and len(ids) == 1
    # The same audio as float samples, twice the rate (each sample twice:
    # the resampler's filter takes the images out).
    doubled = array.array("f", [v / 32768.0 for v in pcm for _ in range(2)])
    line = tessic.Line(rate=16000, sample_format="f32")
    events16 = []
    for at in range(0, len(doubled), 999):
        events16 += line.feed(doubled[at:at + 999])
    events16 += line.finish()
    assert "".join(e["key"] for e in events16 if e["event"] == "dtmf") == keys
    assert [e["bytes"] for e in events16 if e["event"] == "caller_id"] == ids


def test_bad_use_raises():
    with pytest.raises(tessic.TessicError):
        tessic.Line(rate=10)
    line = tessic.Line()
    with pytest.raises(ValueError):
        line.feed(b"\x00")  # not whole samples
    with pytest.raises(tessic.TessicError):
        line.post_event(9)
    line.finish()
    with pytest.raises(tessic.TessicError):
        line.feed(b"\x00\x00")
    line.close()
    with pytest.raises(ValueError):
        line.feed(b"\x00\x00")
    assert tessic.library_version().count(".") == 2


def test_line_takes_numpy_arrays(tmp_path):
    np = pytest.importorskip("numpy")
    wav = synth(tmp_path, "call", ["--dtmf", "39"])
    with wave.open(str(wav)) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    expected = canonical(tessic.analyze(wav))
    # int16 in pieces, a strided view copied first (feed wants contiguous
    # samples), and float32 full scale 1.0: the same events.
    line = tessic.Line()
    got = []
    for piece in np.array_split(pcm, 7):
        got += line.feed(piece)
    got += line.finish()
    assert canonical(got) == expected
    with pytest.raises(ValueError):
        tessic.Line().feed(np.repeat(pcm, 2)[::2])
    with pytest.raises(ValueError):
        tessic.Line(sample_format="f32").feed(pcm.astype(np.float64))  # not 32-bit samples
    floats = tessic.Line(sample_format="f32")
    got = floats.feed(pcm.astype(np.float32) / 32768.0) + floats.finish()
    assert canonical(got) == expected


# Recordings of every kind a call archive holds, made from one synthesised
# call by sox: (sox options of the output, channels, rate, then what is done
# to the file sox writes). Channels after the first carry the call at other
# levels, so that their mean is not any one channel and rounds.
FORMATS = {
    "pcm u8": (["-e", "unsigned-integer", "-b", "8"], 1, 8000, None),
    "pcm s16 stereo": (["-b", "16"], 2, 8000, None),
    "pcm s24": (["-b", "24"], 1, 8000, None),
    "pcm s24 stereo 44.1 kHz": (["-b", "24"], 2, 44100, None),
    "pcm s32 16 kHz": (["-b", "32"], 1, 16000, None),
    "pcm s16 4 channels 22.05 kHz": (["-b", "16"], 4, 22050, None),
    "float 32 with NaN": (["-e", "floating-point", "-b", "32"], 1, 8000, "nan"),
    "float 32 stereo 11.025 kHz": (["-e", "floating-point", "-b", "32"], 2, 11025, None),
    "float 64 3 channels": (["-e", "floating-point", "-b", "64"], 3, 8000, None),
    "float 64 48 kHz": (["-e", "floating-point", "-b", "64"], 1, 48000, None),
    "a-law extensible": (["-e", "a-law"], 1, 8000, "extensible"),
    "a-law stereo": (["-e", "a-law"], 2, 8000, None),
    "mu-law stereo extensible": (["-e", "u-law"], 2, 8000, "extensible"),
    "mu-law 16 kHz": (["-e", "u-law"], 1, 16000, None),
}


def wav_chunks(data):
    """(name, offset of the body, length) of each chunk of a RIFF/WAVE file."""
    out, at = [], 12
    while at + 8 <= len(data):
        length = struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((data[at:at + 4], at + 8, length))
        at += 8 + length + (length & 1)
    return out


def rewrite_fmt(data, fmt):
    """The file with its format chunk replaced."""
    head, body = data[:12], b""
    for name, at, length in wav_chunks(data):
        chunk = fmt if name == b"fmt " else data[at:at + length]
        body += name + struct.pack("<I", len(chunk)) + chunk + (b"\0" if len(chunk) & 1 else b"")
    return head[:4] + struct.pack("<I", 4 + len(body)) + head[8:] + body


def extensible(data):
    fmt = next(data[at:at + n] for name, at, n in wav_chunks(data) if name == b"fmt ")
    tag, channels, rate, rate_bytes, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    guid = struct.pack("<H", tag) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    return rewrite_fmt(data, struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate_bytes, align, bits, 22, bits,
                                         (1 << channels) - 1) + guid)


def with_nan(data):
    # A NaN, an infinity and a -infinity among the float samples: silence,
    # as tessic-vtool takes them.
    name, at, n = next(c for c in wav_chunks(data) if c[0] == b"data")
    out = bytearray(data)
    for k, value in enumerate([float("nan"), float("inf"), float("-inf")]):
        pos = at + (n // 4 // 3) * 4 * (k + 1)
        out[pos:pos + 4] = struct.pack("<f", value)
    return bytes(out)


def recording(tmp_path, name):
    options, channels, rate, then = FORMATS[name]
    call = synth(tmp_path, "call", ["--number", "5551234567", "--dtmf", "42"])
    (tmp_path / "call.events").unlink()  # no events beside the recordings
    parts = [str(call)]
    for c in range(1, channels):
        part = tmp_path / ("part%d.wav" % c)
        subprocess.run(["sox", str(call), str(part), "vol", str(0.7 - 0.2 * c)], check=True)
        parts.append(str(part))
    out = tmp_path / (name.replace(" ", "_").replace(".", "_") + ".wav")
    merge = ["-M"] + parts if channels > 1 else parts
    subprocess.run(["sox", "-D"] + merge + options + ["-r", str(rate), str(out)], check=True)
    if then:
        out.write_bytes({"extensible": extensible, "nan": with_nan}[then](out.read_bytes()))
    return out


def cli_events(path):
    out = subprocess.run([PROGRAM, "analyze", "--json", str(path)], check=True, capture_output=True,
                         text=True).stdout
    return canonical(json.loads(line) for line in out.splitlines())


@pytest.fixture(params=["numpy", "pure"])
def backend(request, monkeypatch):
    """The reader with NumPy and without it: the same samples either way."""
    if request.param == "numpy":
        pytest.importorskip("numpy")
    else:
        monkeypatch.setattr(tessic._audio, "_np", None)
    return request.param


@pytest.mark.parametrize("name", sorted(FORMATS))
def test_formats_give_analyzes_events_and_samples(tmp_path, name, backend):
    path = recording(tmp_path, name)
    expected = cli_events(path)
    assert any('"caller_id"' in e for e in expected) and any('"dtmf"' in e for e in expected)
    assert canonical(tessic.analyze(path, chunk_seconds=0.3)) == expected
    if FORMATS[name][2] != 8000:
        return
    # At 8000 Hz the samples themselves: those analyze writes unlevelled.
    out_dir = tmp_path / "out"
    subprocess.run([PROGRAM, "analyze", "--no-agc", "--out-dir", str(out_dir), str(path)], check=True,
                   capture_output=True)
    with wave.open(str(out_dir / path.name)) as w:
        cli = array.array("h", w.readframes(w.getnframes()))
    reader = tessic._audio.open_audio(path)
    got = array.array("h")
    while True:
        data = reader.read(1000)
        if not data:
            break
        got.frombytes(bytes(tessic._audio.mono(reader, data)))
    reader.close()
    assert got == cli


def test_unreadable_recordings_raise(tmp_path, monkeypatch):
    call = synth(tmp_path, "call", ["--dtmf", "1"])
    data = call.read_bytes()
    fmt = next(data[at:at + n] for name, at, n in wav_chunks(data) if name == b"fmt ")
    tag, channels, rate, rate_bytes, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    data_chunk = next(c for c in wav_chunks(data) if c[0] == b"data")
    flac = tmp_path / "call.flac"
    subprocess.run(["sox", str(call), str(flac)], check=True)
    cases = {
        "text": (b"not a recording\n", "tessic-vtool analyze"),
        "flac": (flac.read_bytes(), "tessic-vtool analyze"),
        "12-bit": (rewrite_fmt(data, struct.pack("<HHIIHH", 1, 1, rate, rate_bytes, 2, 12)), "12 bits"),
        "frame size": (rewrite_fmt(data, struct.pack("<HHIIHH", 1, 2, rate, rate_bytes, 2, 16)), "frames of 2 bytes"),
        "no channels": (rewrite_fmt(data, struct.pack("<HHIIHH", 1, 0, rate, rate_bytes, 0, 16)), "without channels"),
        "rate": (rewrite_fmt(data, struct.pack("<HHIIHH", 1, 1, 500, 1000, 2, 16)), "500 Hz"),
        "extensible GUID": (rewrite_fmt(data, extensible(data)[20:20 + 40][:26] + b"\x01" * 14), "extensible"),
        "no data chunk": (data[:data_chunk[1] - 8], "without a data chunk"),
        "short format chunk": (rewrite_fmt(data, fmt[:12]), "format chunk of 12 bytes"),
    }
    # Without soundfile: what this reader does not read is named, with the
    # program that reads it.
    monkeypatch.setitem(sys.modules, "soundfile", None)
    for name, (content, words) in cases.items():
        path = tmp_path / ("bad-%s.wav" % name.replace(" ", "-"))
        path.write_bytes(content)
        with pytest.raises(tessic.AudioError, match=words):
            list(tessic.analyze(path))
    with pytest.raises(tessic.AudioError, match="not a regular file"):
        list(tessic.analyze(tmp_path))


def test_cut_recording_is_read_as_far_as_it_goes(tmp_path):
    call = synth(tmp_path, "call", ["--number", "5551234567", "--dtmf", "42"])
    (tmp_path / "call.events").unlink()
    cut = tmp_path / "cut.wav"
    cut.write_bytes(call.read_bytes()[:40000])
    with pytest.warns(tessic.TruncatedWarning):
        got = canonical(tessic.analyze(cut))
    assert got == cli_events(cut) and any('"caller_id"' in e for e in got)


def test_other_formats_through_soundfile(tmp_path):
    pytest.importorskip("soundfile")
    call = synth(tmp_path, "call", ["--number", "5551234567", "--dtmf", "42"])
    (tmp_path / "call.events").unlink()
    for suffix, options in ((".flac", []), (".aiff", ["-r", "16000"]), (".wav", ["-e", "ima-adpcm"])):
        path = tmp_path / ("other" + suffix)
        subprocess.run(["sox", str(call)] + options + [str(path)], check=True)
        expected = cli_events(path)
        assert any('"caller_id"' in e for e in expected)
        assert canonical(tessic.analyze(path)) == expected
