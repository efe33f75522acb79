#!/usr/bin/env python3
"""Writes seed inputs for fuzz_soundvalues into the folder given as argument."""
import os
import struct
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_soundvalues.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    texts = ["0", "1", "2", "7", "-1", " 42 ", "1.5", "1e3", "9223372036854775807",
             "9223372036854775808", "2147483648", "true", "FALSE", " True ", "yes",
             "verylow", "VERYHIGH", "Normal", "ultra", "", "nan", "inf", "0x10"]
    seeds = [t.encode("utf-8") for t in texts]
    for number in [0.0, 1.0, 1.5, -7.0, 2.0 ** 53, 2.0 ** 53 + 2, 1e300,
                   float("inf"), float("nan"), -0.0]:
        seeds.append(struct.pack("<d", number))
    for index, seed in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % index), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
