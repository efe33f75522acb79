#!/usr/bin/env python3
"""Seeds for fuzz_qelbox_reader: small qelbox archives, valid and damaged.

Usage: make_qelbox_reader.py <output folder>

The archives are written by this script's own writer of the documented
format (qelbox/FORMAT.md), not by qelbox-pack, so the seeds also check that
the reader follows the document.
"""
import os
import struct
import sys
import zlib

MAGIC = b"QELBOX\r\n"


def archive(files, compress=None):
    """files: list of (name, bytes); compress: names to deflate."""
    compress = set(compress or [])
    files = sorted(files, key=lambda f: f[0].encode("utf-8"))
    data = b""
    records = []
    names = b""
    for name, content in files:
        raw = name.encode("utf-8")
        if name in compress:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            payload = c.compress(content) + c.flush()
            method = 1
        else:
            payload = content
            method = 0
        offset = 40 + len(data)
        data += payload
        records.append(struct.pack("<IIQQQB3xI", len(names), len(raw), offset, len(payload),
                                   len(content), method, zlib.crc32(content)))
        names += raw
    index = b"".join(records) + names
    header = MAGIC + struct.pack("<HHIIIQQ", 1, 0, 0, len(files), zlib.crc32(index),
                                 40 + len(data), len(index))
    return header + data + index


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %d says hello\n" % i for i in range(200))
    seeds = {
        "empty-archive": archive([]),
        "one-stored": archive([("index.html", b"<!doctype html><p>hi</p>")]),
        "one-deflated": archive([("app.js", text)], compress=["app.js"]),
        "mixed": archive([("a.txt", text), ("b.bin", bytes(range(256)) * 4), ("c", b""),
                          ("d\u00e9j\u00e0/\u00e9t\u00e9.css", b"body{}")], compress=["a.txt"]),
        "nested": archive([("wrapper/wrapper/index.html", b"<html></html>"),
                           ("wrapper/wrapper/js/main.js", text[:300])], compress=["wrapper/wrapper/js/main.js"]),
    }
    good = seeds["mixed"]
    seeds["truncated"] = good[:-7]
    seeds["header-only"] = good[:40]
    bad_crc = bytearray(good)
    bad_crc[-1] ^= 0x20
    seeds["index-crc"] = bytes(bad_crc)
    bad_data = bytearray(good)
    bad_data[45] ^= 0x55
    seeds["payload-flipped"] = bytes(bad_data)
    for name, content in seeds.items():
        with open(os.path.join(out, name + ".qelbox"), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
