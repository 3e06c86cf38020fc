#!/usr/bin/env bash
# Writes the caller-ID bursts made by Debian's minimodem that the quality
# bench decodes (bench/fixtures/*.raw: 16-bit little-endian PCM, 8000 Hz):
# 300 alternating seizure bits from 0, 180 mark bits and an MDMF message,
# each character framed as start bit, eight data bits LSB first, stop bit,
# sent by minimodem as raw bits (no start or stop bits of its own) at an
# amplitude of 0.156 of full scale (-13 dBm0). At 8000 Hz minimodem gives
# every bit 7 samples (1142.9 bit/s, 4.8 % slow), not 20/3.
#   bench/make_minimodem_fixtures.sh [output dir, default bench/fixtures]
set -euo pipefail
out=${1:-$(dirname "$0")/fixtures}
command -v minimodem >/dev/null || { echo "minimodem is not installed (apt-get install minimodem)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# MDMF: type 0x80, length, date/time "01021830", number "5551234", name
# "MINIMODEM", checksum.
python3 - "$tmp/bits.bin" <<'PY'
import sys
body = [0x01, 8] + list(b"01021830") + [0x02, 7] + list(b"5551234") + [0x07, 9] + list(b"MINIMODEM")
msg = [0x80, len(body)] + body
msg.append((-sum(msg)) & 0xFF)
bits = [i & 1 for i in range(300)] + [1] * 180
for b in msg:
    bits += [0] + [(b >> k) & 1 for k in range(8)] + [1]
while len(bits) % 8:
    bits.append(1)
open(sys.argv[1], "wb").write(bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8)))
PY
for std in v23:1300:2100 bell202:1200:2200; do
  IFS=: read -r name mark space <<<"$std"
  minimodem --tx -R 8000 -M "$mark" -S "$space" --startbits 0 --stopbits 0 -v 0.156 -f "$tmp/$name.wav" 1200 <"$tmp/bits.bin"
  sox "$tmp/$name.wav" -t raw -e signed -b 16 -L "$tmp/$name.raw"
  mv "$tmp/$name.raw" "$out/minimodem_${name}_mdmf.raw"
done
