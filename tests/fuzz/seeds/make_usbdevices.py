#!/usr/bin/env python3
"""Writes seed inputs for fuzz_usbdevices into the folder given as argument.

An input holds entries separated by 0x00; an entry is its name, then 0x01 and
the contents of idVendor, idProduct and serial, separated by 0x01."""
import os
import sys


def entry(name, *files):
    return b"\x01".join([name.encode("ascii")] + [f.encode("utf-8") for f in files])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_usbdevices.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = [
        # a root hub, a device with a serial, its interface, a device without one
        b"\x00".join([entry("usb1", "1d6b\n", "0002\n", "0000:00:14.0\n"),
                      entry("1-1", "046d\n", "c52b\n", "5A3C9F01\n"),
                      entry("1-1:1.0"),
                      entry("1-1.2", "0bda\n", "8153\n")]),
        entry("2-3", "0781\n", "5581\n", "\n"),
        entry("3-1", " 1234 \n5678", "abcd"),
        entry("4-1", "", "0001\n"),
        b"",
    ]
    for index, seed in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % index), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
