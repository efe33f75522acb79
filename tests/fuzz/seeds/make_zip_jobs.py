#!/usr/bin/env python3
"""Seeds for fuzz_zip_jobs: the archives of fuzz_zip_archive (plain and
encrypted entries, stored and deflated, an empty entry, folders, a long name,
two entries of one name, a cut archive), plus entries that are not whole: one
whose data stop before its declared size, with a good and with a bad CRC.

Usage: make_zip_jobs.py <output folder>"""
import io
import os
import runpy
import struct
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
runpy.run_path(os.path.join(here, "make_zip_archive.py"), run_name="__main__")

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10)), data, compress_type=method)
    return bytearray(buffer.getvalue())


def redeclare(data, size, spoil_crc):
    central = data.index(b"PK\x01\x02")
    crc = struct.unpack_from("<I", data, 14)[0] ^ (0x5A5A5A5A if spoil_crc else 0)
    for at, crc_at, size_at in ((0, 14, 22), (central, 16, 24)):
        struct.pack_into("<I", data, crc_at, crc)
        struct.pack_into("<I", data, size_at, size)
    return data


text = bytes((i * 31 + 7) % 251 for i in range(3000))
for name, spoil in (("short-good-crc.zip", False), ("short-bad-crc.zip", True)):
    with open(os.path.join(out, "jobs-" + name), "wb") as f:
        f.write(redeclare(archive([("entry.bin", text, zipfile.ZIP_DEFLATED)]), 6000, spoil))
with open(os.path.join(out, "jobs-mixed.zip"), "wb") as f:
    f.write(archive([("a.txt", b"first", zipfile.ZIP_STORED), ("dir/", b"", zipfile.ZIP_STORED),
                     ("dir/b.bin", text, zipfile.ZIP_DEFLATED), ("A.TXT", b"other case", zipfile.ZIP_STORED)]))
