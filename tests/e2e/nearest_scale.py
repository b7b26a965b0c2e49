#!/usr/bin/env python3
"""Scales pictures to their nearest pixels the way the player's raster does,
for exact comparisons:

  nearest_scale.py SOURCE OUT WxH [SOURCE OUT WxH]...

SOURCE and OUT are binary PPM files (ppm.py); each OUT is its SOURCE scaled
to W x H, in the order given, so a SOURCE may be an OUT written before it
(a picture scaled step by step). The ratios are single-precision floats; a
destination row takes the source row of a float accumulator that grows by
the y ratio row by row, a destination column the source column of a 16.16
accumulator that grows by the x ratio truncated to 16.16 (so a column may
come one pixel earlier than the ideal rounding would give).
"""
import struct
import sys

import ppm


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def scale(source, sw, sh, dw, dh):
    rx, ry = f32(f32(sw) / f32(dw)), f32(f32(sh) / f32(dh))
    step = int(rx * 65536.0)
    columns = [min((i * step) >> 16, sw - 1) for i in range(dw)]
    rows = {}  # a source row's scaled pixels, made once for the rows that repeat it
    out = []
    acc = f32(0.0)
    for _ in range(dh):
        sy = min(int(acc), sh - 1)
        acc = f32(acc + ry)
        if sy not in rows:
            row = source[sy * sw * 3:(sy + 1) * sw * 3]
            rows[sy] = b"".join(row[c * 3:c * 3 + 3] for c in columns)
        out.append(rows[sy])
    return b"".join(out)


def main():
    args = sys.argv[1:]
    if not args or len(args) % 3:
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    for i in range(0, len(args), 3):
        source_path, out_path, size = args[i:i + 3]
        dw, dh = (int(v) for v in size.split("x"))
        sw, sh, source = ppm.read(source_path)
        ppm.write(out_path, dw, dh, scale(source, sw, sh, dw, dh))
    return 0


if __name__ == "__main__":
    sys.exit(main())
