#!/usr/bin/env python3
"""Scales a picture to its nearest pixels the way the player's raster does,
for exact comparisons:

  nearest_scale.py SOURCE SW SH OUT DW DH

SOURCE and OUT are raw RGB bytes (ImageMagick's rgb: format). The ratios
are single-precision floats; a destination row takes the source row of a
float accumulator that grows by the y ratio row by row, a destination
column the source column of a 16.16 accumulator that grows by the x ratio
truncated to 16.16 (so a column may come one pixel earlier than the ideal
rounding would give).
"""
import struct
import sys


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def main():
    source_path, sw, sh, out_path, dw, dh = sys.argv[1:7]
    sw, sh, dw, dh = int(sw), int(sh), int(dw), int(dh)
    source = open(source_path, "rb").read()
    rx, ry = f32(f32(sw) / f32(dw)), f32(f32(sh) / f32(dh))
    step = int(rx * 65536.0)
    columns = [min((i * step) >> 16, sw - 1) for i in range(dw)]
    out = bytearray()
    acc = f32(0.0)
    for _ in range(dh):
        sy = min(int(acc), sh - 1)
        acc = f32(acc + ry)
        row = source[sy * sw * 3:(sy + 1) * sw * 3]
        for c in columns:
            out += row[c * 3:c * 3 + 3]
    open(out_path, "wb").write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
