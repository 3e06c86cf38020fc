#!/usr/bin/env python3
"""Measures tessic-vtool listen on paced audio, without sound hardware.

ALSA's file plugin reads the capture from a FIFO that this script writes in
real time, one capture period at a time, on every channel a loop of
synthesised calls (caller ID, then keys). Not part of CI: it runs for as
long as it is told to.

  listen_measure.py PROGRAM soak SECONDS LINES   CPU per line, RSS over time
  listen_measure.py PROGRAM latency CALLS        end of each caller-ID message
                                                 in the audio to its JSON line
  listen_measure.py PROGRAM analyze-latency CALLS the same through analyze's
                                                 standard input (headerless 8 kHz)
  listen_measure.py PROGRAM key-latency CALLS    listen on calls with a caller ID
                                                 sent as keys, then two keys: each
                                                 key's tone end (a plain key: the
                                                 end of the block it was reported
                                                 in) and the caller ID's last key's
                                                 to its JSON line
  listen_measure.py PROGRAM key-latency CALLS hook-off   the same with the
                                                 handset lifted before the first
                                                 call (every key a plain key)
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

PERIOD = 160  # frames: 20 ms at 8000 Hz


def synth_call(program, folder, name, args):
    path = os.path.join(folder, name + ".wav")
    out = subprocess.run([program, "synth", "-o", path, "--datetime", "12241200"] + args,
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r"caller ID ([0-9.]+)-([0-9.]+) s", out)
    with wave.open(path) as w:
        samples = list(struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes())))
    return samples, float(m.group(2))


def start_listen(program, folder, lines, extra):
    fifo = os.path.join(folder, "capture.fifo")
    os.mkfifo(fifo)
    conf = os.path.join(folder, "asound.conf")
    with open(conf, "w") as f:
        f.write('pcm.paced { type file slave.pcm { type null } file "/dev/null" infile "%s" format "raw" }\n' % fifo)
    env = dict(os.environ, ALSA_CONFIG_PATH=conf)
    proc = subprocess.Popen([program, "listen", "--json", "--device", "paced", "--lines", str(lines)] + extra,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return proc, fifo


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def paced_write(fifo, frames_for, total_periods, on_period=None, fd=None):
    """Writes total_periods periods in real time; frames_for(i) gives period i's bytes."""
    if fd is None:
        fd = os.open(fifo, os.O_WRONLY)
    start = time.monotonic()
    for i in range(total_periods):
        deadline = start + (i + 1) * PERIOD / 8000.0
        now = time.monotonic()
        if deadline > now:
            time.sleep(deadline - now)
        os.write(fd, frames_for(i))
        if on_period:
            on_period(i, time.time())
    return fd


def soak(program, seconds, lines):
    with tempfile.TemporaryDirectory() as folder:
        calls = [synth_call(program, folder, "c%d" % k, ["--number", "555010%d" % k, "--dtmf", "1234567890"[: k + 3]])[0]
                 for k in range(4)]
        loop = []
        for c in calls:
            loop += c + [0] * 8000
        proc, fifo = start_listen(program, folder, lines, [])
        counts = {"caller_id": 0, "dtmf": 0}

        def read():
            for text in proc.stdout:
                ev = json.loads(text).get("event")
                if ev in counts:
                    counts[ev] += 1
        reader = threading.Thread(target=read)
        reader.start()
        samples = {}

        def frames_for(i):
            out = bytearray()
            for n in range(PERIOD):
                at = i * PERIOD + n
                for line in range(lines):
                    out += struct.pack("<h", loop[(at + line * 4000) % len(loop)])
            return bytes(out)
        periods = int(seconds * 8000 / PERIOD)

        def on_period(i, _):
            t = (i + 1) * PERIOD / 8000.0
            if (i + 1) % 3000 == 0:  # each minute
                samples[int(t)] = (rss_kib(proc.pid), cpu_seconds(proc.pid))
        fd = paced_write(fifo, frames_for, periods, on_period)
        cpu = cpu_seconds(proc.pid)
        rss = rss_kib(proc.pid)
        proc.send_signal(2)
        proc.wait()
        os.close(fd)
        reader.join()
        print("lines %d, %.0f s of audio: CPU %.2f s in all, %.1f us per line per second of audio (%.4f %% of a core per line)"
              % (lines, seconds, cpu, cpu / lines / seconds * 1e6, cpu / lines / seconds * 100))
        for t in sorted(samples):
            print("  after %4d s: RSS %d KiB, CPU %.2f s" % (t, samples[t][0], samples[t][1]))
        print("  at the end: RSS %d KiB; events: %s" % (rss, counts))


def paced_run(proc, fifo, call, calls, keep):
    """Writes `calls` loops of the call in real time, to the FIFO (then stops
    the program by SIGINT) or, without one, into the program's standard input
    (then closes it). Returns the (wall time, object) of each JSON line keep()
    takes, and the wall time of the audio's start."""
    arrivals = []

    def read():
        for text in proc.stdout:
            j = json.loads(text)
            if keep(j):
                arrivals.append((time.time(), j))
    reader = threading.Thread(target=read)
    reader.start()
    clock = {}

    def frames_for(i):
        out = bytearray()
        for n in range(PERIOD):
            out += struct.pack("<h", call[(i * PERIOD + n) % len(call)])
        return bytes(out)

    def on_period(i, wall):
        # Period i holds samples up to (i + 1) * PERIOD: the audio clock's start.
        if i == 0:
            clock["start"] = wall - PERIOD / 8000.0
    if fifo is None:
        paced_write(None, frames_for, (calls * len(call)) // PERIOD, on_period, proc.stdin.fileno())
        proc.stdin.close()
        proc.wait()
    else:
        fd = paced_write(fifo, frames_for, (calls * len(call)) // PERIOD, on_period)
        time.sleep(0.5)
        proc.send_signal(2)
        proc.wait()
        os.close(fd)
    reader.join()
    return arrivals, clock["start"]


def latency(program, calls, through_analyze=False):
    with tempfile.TemporaryDirectory() as folder:
        call, burst_end = synth_call(program, folder, "call", ["--number", "5551234567", "--name", "LATENCY"])
        call += [0] * 4000
        if through_analyze:
            # Ring before each call, as its events file says; analyze
            # decodes on-hook caller ID after a ring or plug-in.
            fifo = None
            proc = subprocess.Popen([program, "analyze", "--json", "--raw", "s16le", "-"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        else:
            proc, fifo = start_listen(program, folder, 1, [])
        arrivals, start = paced_run(proc, fifo, call, calls, lambda j: j.get("event") == "caller_id")
        # The message ends with the checksum's stop bit, where the burst ends.
        end_sample = [k * len(call) + int(round(burst_end * 8000)) for k in range(calls)]
        got = sorted((a - (start + e / 8000.0)) * 1000.0 for (a, _), e in zip(arrivals, end_sample))
        print("%d caller IDs of %d; from the end of the message in the audio to its JSON line read by a pipe:"
              % (len(arrivals), calls))
        print("  min %.1f ms, median %.1f ms, max %.1f ms" % (got[0], got[len(got) // 2], got[-1]))


def key_latency(program, calls, hook_off=False):
    with tempfile.TemporaryDirectory() as folder:
        call, _ = synth_call(program, folder, "call", ["--standard", "dtmf", "--dtmf", "26"])
        call += [0] * (4000 + (-len(call) - 4000) % PERIOD)  # whole blocks: each call's times alike
        # Where each event of one call ends, from analyze of the call alone.
        ref = subprocess.run([program, "analyze", "--json", os.path.join(folder, "call.wav")], check=True,
                             capture_output=True, text=True).stdout
        ends = {}  # (event, time in the call) -> (what, seconds in the call where it ended)
        for text in ref.splitlines():
            j = json.loads(text)
            if j.get("event") == "caller_id":
                tones = j["diagnostics"]["keys"]
                ends[("caller_id", j["time"])] = ("caller ID (from its last key's tone end)", tones[-1]["end"])
                for k, (t, tone) in enumerate(zip(j["key_times"], tones)):
                    what = "its first key" if k == 0 else "its last key" if k + 1 == len(tones) else None
                    ends[("dtmf", t)] = (what or "its other keys", tone["end"])
        for text in ref.splitlines():
            j = json.loads(text)
            if j.get("event") == "dtmf" and ("dtmf", j["time"]) not in ends:
                ends[("dtmf", j["time"])] = ("plain key (from its block's end)", j["time"] + 0.02)
        period = len(call) / 8000.0
        extra = []
        if hook_off:
            # Off hook, no key can start a caller ID: each is a plain key.
            events = os.path.join(folder, "events")
            with open(events, "w") as f:
                f.write("1 hook-off\n")
            extra = ["--events-from", events]
            ends = {k: v if k[0] == "caller_id" else ("plain key (from its block's end)", k[1] + 0.02)
                    for k, v in ends.items()}
        proc, fifo = start_listen(program, folder, 1, extra)
        arrivals, start = paced_run(proc, fifo, call, calls, lambda j: j.get("event") in ("caller_id", "dtmf"))
        by_what = {}
        for wall, j in arrivals:
            k = int(j["time"] // period)
            key = (j["event"], round(j["time"] - k * period, 2))
            if key not in ends:
                continue
            what, end = ends[key]
            by_what.setdefault(what, []).append((wall - (start + k * period + end)) * 1000.0)
        print("%d calls; from the end of each event in the audio to its JSON line read by a pipe:" % calls)
        for what in sorted(by_what):
            got = sorted(by_what[what])
            print("  %-42s n %3d: min %7.1f ms, median %7.1f ms, max %7.1f ms"
                  % (what, len(got), got[0], got[len(got) // 2], got[-1]))


if __name__ == "__main__":
    program, mode = sys.argv[1], sys.argv[2]
    if mode == "soak":
        soak(program, float(sys.argv[3]), int(sys.argv[4]))
    elif mode == "key-latency":
        key_latency(program, int(sys.argv[3]), sys.argv[4:] == ["hook-off"])
    elif mode == "analyze-latency":
        latency(program, int(sys.argv[3]), True)
    else:
        latency(program, int(sys.argv[3]))
