#!/usr/bin/env python3
"""Generates the test wrapper's binary and bulk files into a folder:
media/sound.wav (a short tone) and, with --bench N, bench/asset-NNNN.js."""
import math
import os
import struct
import sys


def write_wav(path, seconds=0.25, rate=8000, freq=440):
    frames = int(seconds * rate)
    samples = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
                       for i in range(frames))
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(samples))
    with open(path, "wb") as f:
        f.write(header + samples)


def write_bench(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        # Small script-like assets of 1 to 4 KiB, a little different each.
        body = "// asset %d\n" % i
        lines = 20 + (i * 7) % 80
        body += "".join("var v%d_%d = %d; // %s\n" % (i, j, (i * 31 + j) % 997, "x" * (j % 13))
                        for j in range(lines))
        with open(os.path.join(folder, "asset-%04d.js" % i), "w") as f:
            f.write(body)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "media"), exist_ok=True)
    write_wav(os.path.join(out, "media", "sound.wav"))
    if len(sys.argv) > 3 and sys.argv[2] == "--bench":
        write_bench(os.path.join(out, "bench"), int(sys.argv[3]))
    stamp = os.path.normpath(out) + ".stamp"
    with open(stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
