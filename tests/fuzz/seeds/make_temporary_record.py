#!/usr/bin/env python3
"""Writes seed inputs for fuzz_temporary_record into the folder given as
argument: records of the current form, of the earlier form and damaged, where
"@" stands for the folder of the files."""
import os
import sys

HEADING = b"temporary-files 2\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_temporary_record.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = [
        HEADING,
        HEADING + b"+ 2049 131 1766000000000000000 4 1766000000000000000 @/a\n",
        HEADING + b"+ 2049 131 0 4 1766000000000000000 @/sub/b\n- 2049 131 @/sub/b\n",
        HEADING + b"+ 1 2 3 4 5 @/b%20c\n+ 1 2 3 4 5 @/../outside\n+ 1 2 3 4 5 @/a",
        HEADING + b"- 1 2 @/a\n+ -1 x 3 4 5 @/a\n+  2 3 4 5 @/a\n+ 1 2 3 4 5 6 @/a\n",
        HEADING + b"+ 18446744073709551616 2 3 4 5 @/a\n+ 1 2 3 4 5 %ZZ\n+ 1 2 3 4 5 \n",
        b"+@/a\n+@/sub/b\n-@/sub/b\n",
        b"temporary-files 1\n+ 1 2 3 4 5 @/a\n",
        b"\x00\xff\n\n\n",
    ]
    for index, seed in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % index), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
