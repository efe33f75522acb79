#!/usr/bin/env python3
"""Seeds for fuzz_frameluminance: small frames of each format, whole and with
capture areas inside, across and outside the frame, and broken ones (rows too
short, too few bytes). Usage: make_frameluminance.py OUTPUT_FOLDER"""
import os
import struct
import sys

# Indexes into the target's format table and bytes per pixel.
FORMATS = {"rgb32": (0, 4), "bgr32": (2, 4), "rgb24": (5, 3), "rgb565": (7, 2),
           "yuv420p": (8, 1), "nv12": (9, 1), "uyvy": (10, 2), "y8": (12, 1)}


def frame(index, width, height, stride, area, payload):
    return struct.pack("<BHHhhhhh", index, width, height, stride, *area) + payload


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for name, (index, bpp) in FORMATS.items():
        w, h = 16, 8
        stride = w * bpp
        rows = h * 3 // 2 if name in ("yuv420p", "nv12") else h
        payload = bytes((x * 37 + y * 11) & 0xFF for y in range(rows) for x in range(stride))
        seeds[name + "-whole"] = frame(index, w, h, stride, (0, 0, 0, 0), payload)
        seeds[name + "-area"] = frame(index, w, h, stride, (4, 2, 8, 4), payload)
        seeds[name + "-across"] = frame(index, w, h, stride, (-4, -2, 12, 40), payload)
        seeds[name + "-outside"] = frame(index, w, h, stride, (100, 100, 5, 5), payload)
        seeds[name + "-short-rows"] = frame(index, w, h, stride - 1, (0, 0, 0, 0), payload)
        seeds[name + "-few-bytes"] = frame(index, w, h, stride, (0, 0, 0, 0), payload[:-1])
    seeds["negative-stride"] = frame(0, 16, 8, -64, (0, 0, 0, 0), bytes(512))
    seeds["not-handled"] = frame(14, 16, 8, 64, (0, 0, 0, 0), bytes(512))
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
