#!/usr/bin/env python3
"""Generates the test wrapper's binary and bulk files into a folder:
media/sound.wav (a short tone), media/song.wav (a minute of tones, large
enough that a media element reads it in parts as it seeks) and, with
--bench N, bench/asset-NNNN.js."""
import math
import os
import struct
import sys


def write_pcm(path, samples, rate):
    """A mono 16-bit PCM WAV file of the packed `samples`."""
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(samples))
    with open(path, "wb") as f:
        f.write(header + samples)


def write_wav(path, seconds=0.25, rate=8000, freq=440):
    frames = int(seconds * rate)
    write_pcm(path, b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
                             for i in range(frames)), rate)


def write_song(path, seconds=60, rate=44100):
    # One second of a tone that rises through the second, repeated: quick to
    # make, and each second's bytes the same.
    second = b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * (220 + i // 100) * i / rate)))
                      for i in range(rate))
    write_pcm(path, second * seconds, rate)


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
    write_song(os.path.join(out, "media", "song.wav"))
    if len(sys.argv) > 3 and sys.argv[2] == "--bench":
        write_bench(os.path.join(out, "bench"), int(sys.argv[3]))
    stamp = os.path.normpath(out) + ".stamp"
    with open(stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
