#!/usr/bin/env python3
"""Peak resident memory, time and page size of `analyze --report` on long
recordings of calls at 8 kHz: a call every two minutes (caller ID sent as
FSK or as keys, keys pressed, the handset lifted, a minute of talk-level
noise) over line noise.

    bench/report_memory.py PROGRAM WORKDIR MINUTES...

prints one line per length: peak RSS (KiB) and wall seconds with the report
and without it (the analysis alone), and the page's size.
"""
import os
import re
import subprocess
import sys
import wave

EVERY = 120.0  # seconds from one call's start to the next


def program(exe, *args, cwd):
    r = subprocess.run([exe, *args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("%s %s: %s" % (exe, " ".join(args), r.stderr))
    return r


def part(exe, work, i):
    """One synthesised call (its samples, its events) padded with noise to EVERY seconds."""
    standard = ("bell202", "v23", "dtmf")[i % 3]
    program(exe, "synth", "--overwrite", "-o", "part.wav", "--standard", standard, "--number", "55501%05d" % i,
            "--datetime", "12241345", "--dtmf", "0123456789", "--snr", "30", "--seed", str(i + 1), cwd=work)
    with wave.open(os.path.join(work, "part.wav")) as w:
        data = w.readframes(w.getnframes())
    with open(os.path.join(work, "part.events")) as f:
        events = [(float(a), b) for a, b in (line.split() for line in f if line.strip() and not line.startswith("#"))]
    return data, events


def noise(seconds, seed):
    # Deterministic low-level noise (about -60 dBFS), cheap to make in bulk.
    n = int(seconds * 8000)
    x, out = seed, bytearray(2 * n)
    for k in range(n):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        v = ((x >> 16) % 65) - 32
        out[2 * k] = v & 0xFF
        out[2 * k + 1] = (v >> 8) & 0xFF
    return bytes(out)


def make(exe, work, minutes):
    name = "calls-%dmin" % minutes
    calls = [part(exe, work, i) for i in range(3)]
    gap_cache = {}
    events = []
    with wave.open(os.path.join(work, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        t = 0.0
        for i in range(int(minutes * 60 / EVERY)):
            data, ev = calls[i % 3]
            w.writeframes(data)
            events += [(t + a, b) for a, b in ev if not (b == "plug-in" and i > 0)]
            rest = EVERY - len(data) / 16000
            if rest not in gap_cache:
                gap_cache[rest] = noise(rest, 7)
            w.writeframes(gap_cache[rest])
            t += EVERY
    with open(os.path.join(work, name + ".events"), "w") as f:
        f.write("".join("%.3f %s\n" % e for e in events))
    return name


def main():
    exe, work, lengths = os.path.abspath(sys.argv[1]), sys.argv[2], [int(m) for m in sys.argv[3:]]
    for minutes in lengths:
        name = make(exe, work, minutes)
        page = os.path.join(work, name + ".html")
        with_report = measure(exe, work, ["--report", page], name)
        alone = measure(exe, work, [], name)
        print("%d min: with the report %d KiB, %.2f s; without %d KiB, %.2f s; page %d bytes"
              % (minutes, *with_report, *alone, os.path.getsize(page)), flush=True)
        os.remove(os.path.join(work, name + ".wav"))


def measure(exe, work, extra, name):
    """Peak RSS (KiB) and wall seconds of one analyze run."""
    r = subprocess.run(["/usr/bin/time", "-v", exe, "analyze", "--overwrite", "--json", "--events", name + ".events",
                        *extra, name + ".wav"], cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(r.stderr)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", r.stderr).group(1)
    parts = [float(p) for p in wall.split(":")]
    return rss, sum(p * 60 ** k for k, p in enumerate(reversed(parts)))


if __name__ == "__main__":
    main()
