#!/usr/bin/env python3
"""Writes TEXT in the console font the built-in 8x8 font comes from as a
plain PBM (ink = 1), one 8 x 8 cell a character, for the window checks of
the text e2e cases. Characters take the glyph the font's Unicode table gives
their Latin-1 code point.

Usage: psf_text.py TEXT > text.pbm
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fonts"))
from make_topaz_strike import read_psf1  # noqa: E402

FONT = "/usr/share/consolefonts/Lat15-VGA8.psf.gz"


def main():
    text = sys.argv[1]
    glyphs, owner = read_psf1(FONT)
    print("P1")
    print(8 * len(text), 8)
    for y in range(8):
        bits = []
        for ch in text:
            row = glyphs[owner[ord(ch)]][y]
            bits.extend(str((row >> (7 - x)) & 1) for x in range(8))
        print(" ".join(bits))


if __name__ == "__main__":
    main()
