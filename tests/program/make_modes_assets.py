#!/usr/bin/env python3
"""Generates the files with which the test wrapper tries the web features in
each way of serving it (see wrapper/scenarios-modes.js), into a folder:
modes/ (module scripts, a worker, an image, a font, a style sheet, a frame,
JSON and a WebAssembly module) and media/wrapped.wav (a wrapped media file:
the 8-byte signature, then a WAV file).

Usage: make_modes_assets.py <output folder> <font file>
"""
import os
import shutil
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_assets import write_wav  # noqa: E402

SIGNATURE = bytes.fromhex("789CAB3498427A0B")

# A WebAssembly module that exports answer() -> 42.
WASM = bytes([0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,
              0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F,
              0x03, 0x02, 0x01, 0x00,
              0x07, 0x0A, 0x01, 0x06]) + b"answer" + bytes([0x00, 0x00,
              0x0A, 0x06, 0x01, 0x04, 0x00, 0x41, 0x2A, 0x0B])


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x80\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


FILES = {
    "modes/module.js": 'import { value } from "./dependency.js";\nwindow.moduleResult = value;\n',
    "modes/dependency.js": 'export const value = "module ran";\n',
    "modes/dynamic.js": 'export const answer = "imported";\n',
    "modes/worker.js": 'self.onmessage = e => self.postMessage("worker got " + e.data);\n',
    "modes/style.css": "#styled { width: 123px; }\n",
    "modes/frame.html": "<!DOCTYPE html><html><body>inside the frame</body></html>\n",
    "modes/data.json": '{"from": "the wrapper"}\n',
}


def main():
    out, font = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(out, "modes"), exist_ok=True)
    os.makedirs(os.path.join(out, "media"), exist_ok=True)
    for name, text in FILES.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
    with open(os.path.join(out, "modes", "answer.wasm"), "wb") as f:
        f.write(WASM)
    with open(os.path.join(out, "modes", "image.png"), "wb") as f:
        f.write(png(3, 2))
    shutil.copyfile(font, os.path.join(out, "modes", "font.ttf"))
    plain = os.path.join(out, "media", "plain.wav")
    write_wav(plain)
    with open(plain, "rb") as f:
        wav = f.read()
    os.remove(plain)
    with open(os.path.join(out, "media", "wrapped.wav"), "wb") as f:
        f.write(SIGNATURE + wav)
    with open(os.path.normpath(out) + ".stamp", "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
