#!/usr/bin/env python3
"""make_tree.py DIR FILES FOLDERS [PREFIX]: a benchmark source tree.

FILES files of 1-8 KiB (sizes and contents from a fixed seed) spread over FOLDERS folders
(FOLDERS = 1 puts them all into DIR itself). With PREFIX, every name begins with it."""
import os
import random
import sys

root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
prefix = sys.argv[4] if len(sys.argv) > 4 else "file_"
rng = random.Random(20261213)
blob = rng.randbytes(8192 + 4096)
os.makedirs(root, exist_ok=True)
per = (files + folders - 1) // folders
n = 0
for f in range(folders):
    d = root if folders == 1 else os.path.join(root, "folder_%04d" % f)
    os.makedirs(d, exist_ok=True)
    for i in range(per):
        if n == files:
            break
        size = rng.randint(1024, 8192)
        start = rng.randint(0, 4096)
        with open(os.path.join(d, "%s%06d.dat" % (prefix, n)), "wb") as out:
            out.write(blob[start:start + size])
        n += 1
