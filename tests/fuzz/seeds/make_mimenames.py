#!/usr/bin/env python3
"""Writes seed inputs for fuzz_mimenames into the folder given as argument."""
import os
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_mimenames.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = [
        "index.html\nINDEX.HTML\napp.js\napp.min.js",
        "a.tar.gz\nb.gz\nc.TAR.GZ",
        "Makefile\nmakefile\nREADME\nREADME.js\nx.mk",
        "a.c\nb.C\nc.h\nd.H",
        "noext\ntrailing.\n.hidden\nfolder/\n",
        "media/song.mp3\nmedia/clip.MP4\nengine.wasm\nfont.woff2",
        "ünïcode.css\nsp ace.json\n\u00e9t\u00e9.svg",
    ]
    for index, seed in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % index), "wb") as f:
            f.write(seed.encode("utf-8"))


if __name__ == "__main__":
    main()
