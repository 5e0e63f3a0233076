#!/usr/bin/env bash
# Seeds for the zisofs reader: a ZF entry and a stored file, made with zlib by python3 (one
# block; several blocks with a block of zeros; 128 KiB blocks; an empty file).
set -euo pipefail
out=$1
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def seed(name, data, log2):
    bs = 1 << log2
    blocks = [data[i:i + bs] for i in range(0, len(data), bs)]
    table = 16 + 4 * (len(blocks) + 1)
    ptrs, body = [table], b""
    for b in blocks:
        packed = b"" if b.count(0) == len(b) else zlib.compress(b, 9)
        body += packed
        ptrs.append(table + len(body))
    header = bytes([0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07]) + struct.pack("<IBBH", len(data), 4, log2, 0)
    zf = b"ZF" + bytes([16, 1]) + b"pz" + bytes([4, log2]) + struct.pack("<I", len(data)) + struct.pack(">I", len(data))
    with open(f"{out}/{name}", "wb") as f:
        f.write(zf + header + b"".join(struct.pack("<I", p) for p in ptrs) + body)
text = b"".join(b"line %d of the seed\n" % i for i in range(4000))
seed("one_block", text[:3000], 15)
seed("blocks_and_zeros", text[:40000] + bytes(40000) + text[:20000], 15)
seed("big_blocks", text, 17)
seed("empty", b"", 15)
PY
