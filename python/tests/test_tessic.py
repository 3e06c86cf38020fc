"""The Python package against tessic-vtool analyze on the same recordings
(by name and through a pipe): the same events, key for key and byte for byte. Needs TESSIC_VTOOL (the
program) and the library (TESSIC_LINE_LIBRARY or the system's path)."""

import array
import json
import os
import subprocess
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
