#!/usr/bin/env python3
"""Seeds for fuzz_zip_archive: small archives as the content archive is made
(entries below wrapper/wrapper/, encrypted by the zip tool with the
installation's entry password from cmake/settings/content.cmake) and plain ones
made with Python: stored and deflated entries, an empty entry, folders, a long
name, a UTF-8 name, two entries of one name and a cut archive.

Usage: make_zip_archive.py <output folder>"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile

warnings.filterwarnings("ignore", "Duplicate name")

here = os.path.dirname(os.path.abspath(__file__))
settings = open(os.path.join(here, "..", "..", "..", "cmake", "settings", "content.cmake")).read()
password = re.search(r'QUORIN_CONTENT_PASSWORD "([^"]+)"', settings).group(1)

FILES = {
    "wrapper/wrapper/index.html": b"<html><body><script src='app.js'></script></body></html>\n",
    "wrapper/wrapper/app.js": b"console.log('app');\n" * 20,
    "wrapper/wrapper/empty.txt": b"",
    "wrapper/wrapper/media/tone.bin": bytes((i * 7919) >> 3 & 0xFF for i in range(700)),
}


def with_zip_tool(out, name, files, options):
    work = tempfile.mkdtemp()
    try:
        for path, data in files.items():
            full = os.path.join(work, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        target = os.path.join(out, name)
        subprocess.run(["zip", "-q", "-X"] + options + [target] + sorted(files), cwd=work, check=True)
    finally:
        shutil.rmtree(work)


def with_python(out, name, entries):
    with zipfile.ZipFile(os.path.join(out, name), "w") as archive:
        for path, data, method in entries:
            archive.writestr(zipfile.ZipInfo(path), data, compress_type=method)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with_zip_tool(out, "encrypted.zip", FILES, ["-P", password])
    with_zip_tool(out, "encrypted-stored.zip", FILES, ["-0", "-P", password])
    with_zip_tool(out, "other-password.zip", {"wrapper/wrapper/a.js": b"secret\n" * 10}, ["-P", "another-password"])
    deflated, stored = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    with_python(out, "plain.zip", [(p, d, deflated) for p, d in FILES.items()])
    with_python(out, "mixed.zip", [
        ("wrapper/", b"", stored),
        ("wrapper/wrapper/", b"", stored),
        ("wrapper/wrapper/style.css", b"body { color: red; }\n" * 5, deflated),
        ("wrapper/wrapper/caf\u00e9.html", "unicode name\n".encode(), stored),
        ("wrapper/wrapper/" + "deep-folder/" * 24 + "index.js", b"module.exports = 1;\n", deflated),
        ("wrapper/wrapper/twice.txt", b"first\n", stored),
        ("wrapper/wrapper/twice.txt", b"second\n", stored),
    ])
    # Damaged entries with readable headers: entries whose headers announce
    # half of their compressed data (the zip library ends a stored one
    # quietly, short of its size), and a stored entry with one byte changed
    # (it fails its checksum at the end).
    text = bytes(97 + (i * i) % 26 for i in range(20000))
    with_python(out, "cut-entry.zip", [("wrapper/wrapper/cut.js", text, deflated)])
    with_python(out, "cut-stored.zip", [("wrapper/wrapper/cut.bin", text, stored)])
    with_python(out, "changed-byte.zip", [("wrapper/wrapper/changed.bin", text, stored)])
    for name, cut in (("cut-entry.zip", True), ("cut-stored.zip", True), ("changed-byte.zip", False)):
        path = os.path.join(out, name)
        data = bytearray(open(path, "rb").read())
        size = struct.unpack_from("<I", data, 18)[0]
        start = 30 + struct.unpack_from("<H", data, 26)[0] + struct.unpack_from("<H", data, 28)[0]
        central = data.find(b"PK\x01\x02")
        if cut:
            struct.pack_into("<I", data, 18, size // 2)
            struct.pack_into("<I", data, central + 20, size // 2)
        else:
            data[start + size // 2] ^= 0x5A
        open(path, "wb").write(bytes(data))
    with open(os.path.join(out, "plain.zip"), "rb") as f:
        whole = f.read()
    with open(os.path.join(out, "cut.zip"), "wb") as f:
        f.write(whole[: len(whole) // 2])


if __name__ == "__main__":
    main()
