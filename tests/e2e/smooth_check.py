#!/usr/bin/env python3
"""Checks a picture scaled smoothly from a source picture:

  smooth_check.py SOURCE GOT NEAREST

SOURCE, GOT and NEAREST are binary PPM files (ppm.py): the source, the
picture to check and the source scaled to its nearest pixels at the size
GOT must have. Every pixel of GOT must lie, channel by channel, between the
least and the greatest value of the source pixels its area covers, grown
by one pixel on every side (a filter reaches that far, and no further); and
GOT must differ from NEAREST somewhere, or it was not smoothed. Prints the
first pixel that fails (or the sizes that differ) and exits 1.
"""
import math
import operator
import sys

import ppm


def main():
    source_path, got_path, nearest_path = sys.argv[1:4]
    sw, sh, source = ppm.read(source_path)
    dw, dh, nearest = ppm.read(nearest_path)
    gw, gh, got = ppm.read(got_path)
    if (gw, gh) != (dw, dh):
        print("the window is %dx%d, not %dx%d" % (gw, gh, dw, dh))
        return 1
    # The source columns (x0 to x1, exclusive) of each column of GOT and
    # the source rows of each row.
    xs = [(max(math.floor(x * sw / dw) - 1, 0), min(math.ceil((x + 1) * sw / dw) + 1, sw)) for x in range(dw)]
    ys = [(max(math.floor(y * sh / dh) - 1, 0), min(math.ceil((y + 1) * sh / dh) + 1, sh)) for y in range(dh)]
    # Per channel and source row, the least and greatest value over each
    # column's source columns; a pixel's bounds are then the least and the
    # greatest of these over its source rows.
    for c in range(3):
        lows, highs = [], []
        for j in range(sh):
            row = source[j * sw * 3 + c:(j + 1) * sw * 3:3]
            lows.append([min(row[x0:x1]) for x0, x1 in xs])
            highs.append([max(row[x0:x1]) for x0, x1 in xs])
        for y, (y0, y1) in enumerate(ys):
            low = list(map(min, *lows[y0:y1])) if y1 - y0 > 1 else lows[y0]
            high = list(map(max, *highs[y0:y1])) if y1 - y0 > 1 else highs[y0]
            row = got[y * dw * 3 + c:(y + 1) * dw * 3:3]
            if all(map(operator.le, low, row)) and all(map(operator.le, row, high)):
                continue
            return report(source, sw, got, dw, xs, ys, y)
    if got == nearest:
        print("the picture is its nearest pixels scaled: not smoothed")
        return 1
    return 0


# The first pixel of row Y (and of the rows before it) that fails, pixel by
# pixel as the check is stated.
def report(source, sw, got, dw, xs, ys, last):
    for y in range(last + 1):
        y0, y1 = ys[y]
        for x, (x0, x1) in enumerate(xs):
            at = (y * dw + x) * 3
            for c in range(3):
                around = [source[(j * sw + i) * 3 + c] for j in range(y0, y1) for i in range(x0, x1)]
                if not min(around) <= got[at + c] <= max(around):
                    print("pixel %d,%d channel %d: %d, its source pixels %d..%d" %
                          (x, y, c, got[at + c], min(around), max(around)))
                    return 1
    print("row %d fails, but no pixel of it alone" % last)
    return 1


if __name__ == "__main__":
    sys.exit(main())
