#!/usr/bin/env python3
"""Writes seed inputs for fuzz_byte_range into the folder given as argument."""
import os
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_byte_range.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = [
        "bytes=0-", "bytes=100-199", "bytes=-10", "bytes=2999-", "bytes=99999999-",
        " Bytes = 100 - 199 ,", "bytes=0-9,20-29", "bytes=200-100", "bytes=-0", "bytes=-",
        "items=0-9", "bytes=abc", "bytes=999999999999999999-", "bytes=9999999999999999999-",
        "bytes=, ,5-", "bytes==1-2", "",
    ]
    for index, seed in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % index), "wb") as f:
            f.write(seed.encode("utf-8"))


if __name__ == "__main__":
    main()
