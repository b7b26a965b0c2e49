#!/usr/bin/env python3
"""Checks a picture scaled smoothly from a source picture:

  smooth_check.py SOURCE SW SH GOT DW DH NEAREST

SOURCE, GOT and NEAREST are raw RGB bytes (ImageMagick's rgb: format): the
SW x SH source, the DW x DH picture to check and the source scaled to its
nearest pixels at DW x DH. Every pixel of GOT must lie, channel by channel,
between the least and the greatest value of the source pixels its area
covers, grown by one pixel on every side (a filter reaches that far, and
no further); and GOT must differ from NEAREST somewhere, or it was not
smoothed. Prints the first pixel that fails and exits 1.
"""
import math
import sys


def main():
    source_path, sw, sh, got_path, dw, dh, nearest_path = sys.argv[1:8]
    sw, sh, dw, dh = int(sw), int(sh), int(dw), int(dh)
    source = open(source_path, "rb").read()
    got = open(got_path, "rb").read()
    nearest = open(nearest_path, "rb").read()
    if len(source) != sw * sh * 3 or len(got) != dw * dh * 3 or len(nearest) != len(got):
        print("sizes: source %d, got %d, nearest %d bytes" % (len(source), len(got), len(nearest)))
        return 1
    for y in range(dh):
        y0 = max(math.floor(y * sh / dh) - 1, 0)
        y1 = min(math.ceil((y + 1) * sh / dh) + 1, sh)
        for x in range(dw):
            x0 = max(math.floor(x * sw / dw) - 1, 0)
            x1 = min(math.ceil((x + 1) * sw / dw) + 1, sw)
            at = (y * dw + x) * 3
            for c in range(3):
                around = [source[(j * sw + i) * 3 + c] for j in range(y0, y1) for i in range(x0, x1)]
                if not min(around) <= got[at + c] <= max(around):
                    print("pixel %d,%d channel %d: %d, its source pixels %d..%d" %
                          (x, y, c, got[at + c], min(around), max(around)))
                    return 1
    if got == nearest:
        print("the picture is its nearest pixels scaled: not smoothed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
