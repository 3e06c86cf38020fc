#!/usr/bin/env python3
"""Reference transcription of the voice AGC, independent of the C++ code.

Python floats are IEEE doubles; every rounding to single precision is done by
packing with struct '<f' (overflow gives an infinity, as a C++ cast does).
Prints the single-sample table and the mixed-stream digest used by
tests/test_voice_agc.cpp.
"""
import math
import struct

N = 3.0517578e-5  # the double nearest 3.0517578e-5


def f(v):
    try:
        return struct.unpack('<f', struct.pack('<f', v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


def bits(v):
    return struct.unpack('<I', struct.pack('<f', v))[0]


class Agc:
    def __init__(self, gain=1.0):
        self.g, self.pin, self.pout = f(gain), 0.0, 0.0
        self.a, self.k, self.t, self.e, self.s = f(0.96875), f(0.03125), f(0.3), f(0.005), f(0.5)

    def step(self, x):
        xs = f(float(x))
        xn = f(xs * N)
        pin1 = f(self.pin - (1 - self.a) * (self.pin - xn * xn))
        g1 = f(self.g * (1 + ((self.k * pin1) * (self.t - self.pout)) / (self.e + pin1)))
        if g1 < 0.0001 and g1 > -0.0001:
            g1 = 1.0
        y = f((g1 * xs) * 0.625) if (g1 > 20 or g1 < -20) else f(g1 * xs)
        y = f(self.s * y)
        if pin1 < 0.1 and pin1 > 0.000005:
            y = f(y * ((0.01 - pin1) * 4 + 1.2))
        yn = f(y * N)
        pout1 = f(self.pout - (1 - self.a) * (self.pout - (yn * 3) * yn))
        # An overflowed state restarts the loop at unity.
        if not (math.isfinite(g1) and math.isfinite(pout1)):
            g1, pout1 = 1.0, 0.0
        self.g, self.pin, self.pout = g1, pin1, pout1
        if y > 32767:
            y = 32767.0
        elif y < -32768:
            y = -32768.0
        elif y != y:
            y = 0.0
        return int(y)  # truncation toward zero


def main():
    for gain, x in [(1, 0), (1, 32767), (1, -32768), (1, -32767), (1, 1000), (1, 20000), (1, 100),
                    (1, 3), (1, -3), (1, 1), (1, 2), (25, 1000), (25, 32767), (0.00005, 1000)]:
        agc = Agc(gain)
        y = agc.step(x)
        print(f"{{{gain}f, {x}, {y}, 0x{bits(agc.g):08X}, 0x{bits(agc.pin):08X}, 0x{bits(agc.pout):08X}}},")

    segments = [(4000, 32767, 0), (4000, 1000, 0), (40000, 300, 0), (400, 20000, 0), (4000, 5, 0),
                (4000, 0, 0), (8000, 12000, 0), (2000, 32767, 0), (120000, 300, 1), (400, 20000, 0),
                (4000, 0, 0), (4000, 1000, 0), (200, 32767, 0), (2000, 3000, 0)]
    lcg, digest = 12345, 0xcbf29ce484222325

    def mix(v):
        nonlocal digest
        digest = ((digest ^ v) * 0x100000001b3) & 0xffffffffffffffff

    agc = Agc()
    for length, amplitude, reset in segments:
        if reset:
            agc = Agc()
        for _ in range(length):
            lcg = (lcg * 1664525 + 1013904223) & 0xffffffff
            r = lcg >> 16
            x = r % (2 * amplitude + 1) - amplitude if amplitude else 0
            y = agc.step(x)
            mix(y & 0xffff)
            mix(bits(agc.g))
            mix(bits(agc.pin))
            mix(bits(agc.pout))
    print(f"digest 0x{digest:016x}")


if __name__ == "__main__":
    main()
