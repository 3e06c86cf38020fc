#!/bin/sh
# What DTMF masking costs on speech, and what the key analysis makes of it:
# speech from espeak-ng (several voices reading a long text, 8 kHz), analysed
# on hook (no events) with --mask-dtmf. For each voice: its length, the
# speech masked (seconds, spans, seconds per hour), the keys the tool
# reports, the caller IDs sent as keys it finds, and the keys multimon-ng
# hears in the speech itself (its own talk-off, for comparison).
#
#   bench/dtmf_talkoff.sh [TOOL [TEXT]]
#     TOOL  the built program (default build/default/tessic-vtool)
#     TEXT  what the voices read (default /usr/share/common-licenses/GPL-3)
# Needs espeak-ng, sox, multimon-ng and python3.
set -eu
tool=$(realpath "${1:-build/default/tessic-vtool}")
text=${2:-/usr/share/common-licenses/GPL-3}
voices=${VOICES:-"en+m3 en+f3 en-us+f5 de+m1 fr+f2 es+m4"}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
for v in $voices; do
  espeak-ng -v "$v" -s 160 -w "$dir/$v.speech.wav" -f "$text"
  sox -G "$dir/$v.speech.wav" -r 8000 -c 1 -b 16 "$dir/$v.wav"
  rm "$dir/$v.speech.wav"
  sox "$dir/$v.wav" -t raw -r 22050 -e signed -b 16 -c 1 - | multimon-ng -q -a DTMF -t raw - |
    grep -c '^DTMF:' > "$dir/$v.multimon" || true
done
(cd "$dir" && for v in $voices; do echo "$v.wav"; done) > "$dir/list"
(cd "$dir" && "$tool" analyze --json --out-dir masked --mask-dtmf --files-from list) > "$dir/out.json"
python3 - "$dir" <<'PY'
import json, sys, os
d = sys.argv[1]
rows = {}
for line in open(os.path.join(d, "out.json")):
    j = json.loads(line)
    r = rows.setdefault(j["file"], {"keys": 0, "cid": 0})
    if j["event"] == "dtmf": r["keys"] += 1
    if j["event"] == "caller_id" and j.get("standard") == "dtmf": r["cid"] += 1
    if j["event"] == "summary":
        r["duration"] = j["duration"]
        r["spans"] = len(j.get("masked", []))
        r["masked"] = sum(b - a for a, b in j.get("masked", []))
print("| voice | speech | masked | spans | masked per hour | keys reported | DTMF caller IDs | multimon-ng keys |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
tot = {"duration": 0.0, "masked": 0.0, "spans": 0, "keys": 0, "cid": 0, "mm": 0}
for f, r in rows.items():
    mm = int(open(os.path.join(d, f[:-4] + ".multimon")).read().strip() or 0)
    for k in ("duration", "masked", "spans", "keys", "cid"): tot[k] += r[k]
    tot["mm"] += mm
    print(f"| {f[:-4]} | {r['duration']/60:.1f} min | {r['masked']:.2f} s | {r['spans']} | "
          f"{r['masked']*3600/r['duration']:.1f} s | {r['keys']} | {r['cid']} | {mm} |")
print(f"| all | {tot['duration']/60:.1f} min | {tot['masked']:.2f} s | {tot['spans']} | "
      f"{tot['masked']*3600/tot['duration']:.1f} s | {tot['keys']} | {tot['cid']} | {tot['mm']} |")
PY
