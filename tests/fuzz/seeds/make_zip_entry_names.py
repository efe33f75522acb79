#!/usr/bin/env python3
"""Writes seed inputs for fuzz_zip_entry_names into the folder given as the
only argument: lists of entry names, one per line, among them names that
climb out of the target, absolute names, Windows separators, folder entries,
names beyond ASCII and names with control characters."""
import os
import sys

SEEDS = {
    "plain": ["a.txt", "b/c.txt", "b/"],
    "climb": ["../../x", "..\\..\\x", "a/../../x", "a/b/../../../x"],
    "climb-folders": ["../d/", "a\\..\\..\\d/", "./../d/"],
    "absolute": ["/etc/x", "\\etc\\x", "//x", "C:\\x", "C:/x"],
    "dots": [".", "..", "./", "../", "a/./b", "a//b", "a/"],
    "inside-after-climb": ["a/../b.txt", "a/b/../../c.txt", "x/..\\y.txt"],
    "unicode": ["grüße/ünï.txt", "日本/語.txt", "\u202e.txt"],
    "control": ["a\tb", "a\rb", "a\x01b", "a\x00b", "\x00"],
    "same-name": ["dup.txt", "dup.txt", "DUP.txt"],
    "file-then-folder": ["f", "f/g"],
    "empty": [""],
    "long": ["a" * 300, "/".join(["d"] * 100) + "/f"],
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_zip_entry_names.py OUTPUT_FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, lines in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write("\n".join(lines).encode("utf-8"))


if __name__ == "__main__":
    main()
