#!/usr/bin/env python3
"""Compares the ARGB words a picture_run.sh applet printed for a brush (one
line of decimal words, row by row) with references, and finds GIFs with a
transparent colour:

  picture_check.py compare LIST
      LIST has one comparison a line: "LABEL raw GOT RGBA [BITS]" or
      "LABEL words GOT WANT". RGBA is a reference decoder's picture as R, G,
      B, A bytes (ImageMagick or ffmpeg), WANT a second line of words.
      Alpha must be equal; red, green and blue must be equal where the pixel
      is drawn (alpha above 0). BITS ("5,5,5") are the bits each channel has
      in the file: the reference widens such a channel by repeating its top
      bits where the player leaves the low bits 0, so only the channel's own
      bits are compared. Prints the first difference with its label and
      exits 1.
  picture_check.py gifkeys FILE...
      prints the FILEs whose first image has a graphic control extension
      that names a transparent index, one a line.
"""
import sys


def words_of(path):
    with open(path) as f:
        return [int(w) for w in f.read().split()]


def words_of_rgba(path):
    data = open(path, "rb").read()
    return [data[i + 3] << 24 | data[i] << 16 | data[i + 1] << 8 | data[i + 2] for i in range(0, len(data) - 3, 4)]


def compare(got, want, bits=(8, 8, 8)):
    if len(got) != len(want):
        return "%d pixels where the reference has %d" % (len(got), len(want))
    keep = [(0xFF << (8 - b)) & 0xFF for b in bits]
    for i, (g, w) in enumerate(zip(got, want)):
        if g >> 24 != w >> 24:
            return "pixel %d: alpha %d, the reference %d" % (i, g >> 24, w >> 24)
        if g >> 24 == 0:
            continue
        for c, shift in enumerate((16, 8, 0)):
            if (g >> shift & 255) != (w >> shift & 255) & keep[c]:
                return "pixel %d: %08X, the reference %08X" % (i, g, w)
    return None


def gif_has_key(path):
    d = open(path, "rb").read()
    if d[:3] != b"GIF" or len(d) < 13:
        return False
    at = 13 + (3 * (1 << ((d[10] & 7) + 1)) if d[10] & 0x80 else 0)
    key = False
    while at < len(d):
        if d[at] == 0x21 and at + 1 < len(d):
            label = d[at + 1]
            at += 2
            if label == 0xF9 and at + 1 < len(d) and d[at] >= 4:
                key = bool(d[at + 1] & 1)
            while at < len(d) and d[at] != 0:
                at += d[at] + 1
            at += 1
        elif d[at] == 0x2C:
            return key
        else:
            return False
    return False


def main():
    if sys.argv[1] == "gifkeys":
        for path in sys.argv[2:]:
            if gif_has_key(path):
                print(path)
        return
    with open(sys.argv[2]) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            label, kind, got_path, ref_path = fields[:4]
            got = words_of(got_path)
            if kind == "raw":
                bits = tuple(int(b) for b in fields[4].split(",")) if len(fields) > 4 else (8, 8, 8)
                problem = compare(got, words_of_rgba(ref_path), bits)
            else:
                problem = compare(got, words_of(ref_path))
            if problem:
                print("%s: %s" % (label, problem))
                sys.exit(1)


if __name__ == "__main__":
    main()
