#!/usr/bin/env python3
"""Seeds for fuzz_value_cipher: stored values as the shell writes them (Base64
texts and raw byte strings) and a few damaged ones. The key and lead byte are
the installation's defaults from cmake/settings/storage.cmake.

Usage: make_value_cipher.py <output folder>"""
import base64
import os
import re
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
settings = open(os.path.join(here, "..", "..", "..", "cmake", "settings", "storage.cmake")).read()
key = int(re.search(r'QUORIN_VALUE_CIPHER_KEY "(0x[0-9A-Fa-f]+)"', settings).group(1), 16)
lead = int(re.search(r'QUORIN_VALUE_LEAD_BYTE "(0x[0-9A-Fa-f]+)"', settings).group(1), 16)


def checksum(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return (~crc) & 0xFFFF


def encipher(payload):
    out = bytearray()
    last = 0
    for p, byte in enumerate(payload):
        c = byte ^ ((key >> (8 * (p % 8))) & 0xFF) ^ last
        out.append(c)
        last = c
    return bytes(out)


def stored(data, flags=0x02, compress=None):
    if compress is None:
        packed = len(data).to_bytes(4, "big") + zlib.compress(data, 9)
        compress = len(packed) < len(data)
    if compress:
        data = len(data).to_bytes(4, "big") + zlib.compress(data, 9)
        flags |= 0x01
    integrity = checksum(data).to_bytes(2, "big") if flags & 0x02 else b""
    return bytes([0x03, flags]) + encipher(bytes([lead]) + integrity + data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    values = {
        "empty": stored(b""),
        "word": stored("Quorin".encode()),
        "umlauts": stored("Grüße aus der Stadt".encode()),
        "compressed": stored(b"z" * 400),
        "json": stored(b'{"notes":[{"id":1,"text":"first"},{"id":2,"text":"second"}]}' * 4),
        "unchecked": stored(b"no integrity field", flags=0x00),
        "unchecked-compressed": stored(b"a" * 300, flags=0x00, compress=True),
        "claims-too-much": bytes([0x03, 0x01]) + encipher(bytes([lead]) + b"\x71\xc7\x1c\x71\x78\xda\x03\x00\x00"),
        "wrong-version": b"\x02\x02" + encipher(bytes([lead]) + b"\x00\x00"),
        # The stored bytes of texts that UTF-8 proper cannot hold: an unpaired
        # surrogate in its own three-byte form, a leading byte-order mark.
        "unpaired-surrogate": stored(b"x\xed\xa0\x80yz"),
        "byte-order-mark": stored(b"\xef\xbb\xbfabc"),
    }
    for name, value in values.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(value)
        with open(os.path.join(out, name + ".txt"), "wb") as f:
            f.write(base64.b64encode(value))
    # Read as UTF-16 code units: an unpaired surrogate, U+FFFE, a leading
    # byte-order mark.
    with open(os.path.join(out, "awkward-units.utf16"), "wb") as f:
        f.write("\ufeffa".encode("utf-16-le") + b"\x00\xd8" + "b\ufffe".encode("utf-16-le") + b"\x00\xdc")
    with open(os.path.join(out, "noisy-base64.txt"), "wb") as f:
        f.write(b"  " + base64.b64encode(values["word"])[:5] + b"\n*\x00" + base64.b64encode(values["word"])[5:])


if __name__ == "__main__":
    main()
