#!/usr/bin/env python3
"""Seeds for fuzz_single_instance: the first byte chooses the size of the
pieces in which the fuzzer's client sends the rest, the rest is what it sends:
framed argument lists as a later instance sends them, and broken frames.

Usage: make_single_instance.py <output folder>"""
import os
import struct
import sys


def frame(arguments):
    text = "\n".join(arguments).encode("utf-8")
    return struct.pack("<i", len(text)) + text


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    program = "/opt/quorin/quorin-tesvial"
    seeds = {
        "plain": bytes([63]) + frame([program, "--disable-web-security"]),
        "open-uri": bytes([63]) + frame([program, "--open-uri=quorin://open/item?id=42", "--disable-web-security"]),
        "non-ascii": bytes([7]) + frame([program, "--open-uri=quorin://ünïcode/日本"]),
        "empty-arguments": bytes([0]) + frame([program, "", ""]),
        "empty-text": bytes([3]) + frame([]),
        "byte-by-byte": bytes([0]) + frame([program, "a"]),
        "trailing-bytes": bytes([63]) + frame([program]) + b"more",
        "incomplete-text": bytes([63]) + frame([program, "cut"])[:-2],
        "incomplete-length": bytes([63]) + b"\x10\x00",
        "negative-length": bytes([63]) + struct.pack("<i", -5) + b"abc",
        "huge-length": bytes([63]) + struct.pack("<i", 0x7FFFFFF0) + b"abc",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
