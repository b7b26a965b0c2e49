#!/usr/bin/env python3
"""Writes the small hand-built picture files of the picture_run.sh cases,
for which no standard tool writes the needed variant:

  picture_files.py anim FILE        a 16 x 8 IFF ANIM of three frames whose
                                    ANHDs carry 6, 12 and 3 sixtieths
  picture_files.py ilbm FILE        a 7 x 3 ILBM of 2 planes, masking 2,
                                    transparent index 2, a palette that
                                    holds 0xA8A8A8; prints the ARGB words a
                                    masked brush of it holds (the key colour
                                    where it is transparent)
  picture_files.py bmp16 FILE KIND  a 7 x 5 16-bit BMP: KIND plain (no bit
                                    fields), 565 (BITFIELDS behind a 40-byte
                                    header) or 444 (BITFIELDS in a 124-byte
                                    header); prints its red, green and blue
                                    masks
  picture_files.py rle4 FILE        a 13 x 6 4-bit BMP compressed with RLE4:
                                    runs, odd and even literals, a delta, an
                                    end of line and an early end of picture
  picture_files.py gifdefer FILE RGBA
                                    a 96 x 96 GIF of 256 colours whose LZW
                                    encoder defers the clear: once the code
                                    table holds 4096 entries it goes on
                                    sending 12-bit codes of the strings it
                                    has, a clear only 1500 codes later, then
                                    codes of a fresh table to the end; RGBA
                                    gets the picture as R, G, B, A bytes
"""
import struct
import sys


def chunk(cid, data):
    out = cid + struct.pack(">I", len(data)) + data
    return out + (b"\0" if len(data) & 1 else b"")


def form(ftype, body):
    return chunk(b"FORM", ftype + body)


def bmhd(width, height, planes, masking, transparent):
    return struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, planes, masking, 0, 0, transparent, 1, 1, width,
                       height)


def plane_rows(indices, width, height, planes):
    """Interleaved BODY rows: per row, one row of bytes per plane."""
    row_bytes = 2 * ((width + 15) // 16)
    body = b""
    for y in range(height):
        for p in range(planes):
            row = bytearray(row_bytes)
            for x in range(width):
                if indices[y * width + x] >> p & 1:
                    row[x // 8] |= 0x80 >> (x % 8)
            body += bytes(row)
    return body


def anhd(operation, relative_time):
    return struct.pack(">BBHHhhIIBBI", operation, 0, 0, 0, 0, 0, 0, relative_time, 0, 0, 0) + bytes(16)


def write_anim(path):
    width, height, planes = 16, 8, 2
    palette = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF]
    cmap = b"".join(struct.pack(">I", c)[1:] for c in palette)
    times = [6, 12, 3]
    # Frame k is filled with index k + 1.
    first = plane_rows([1] * (width * height), width, height, planes)
    body = form(b"ILBM", chunk(b"BMHD", bmhd(width, height, planes, 0, 0)) + chunk(b"CMAP", cmap) +
                chunk(b"ANHD", anhd(5, times[0])) + chunk(b"BODY", first))
    row_bytes = 2 * ((width + 15) // 16)
    for k in (1, 2):
        # Mode 5: per plane, every byte column copied whole (one op of
        # height bytes), so the frame does not depend on the one before.
        data = b""
        offsets = []
        for p in range(planes):
            offsets.append(64 + len(data))
            byte = 0xFF if (k + 1) >> p & 1 else 0x00
            for _ in range(row_bytes):
                data += bytes([1, 0x80 | height]) + bytes([byte] * height)
        table = b"".join(struct.pack(">I", o) for o in offsets) + bytes(4 * (16 - planes))
        body += form(b"ILBM", chunk(b"ANHD", anhd(5, times[k])) + chunk(b"DLTA", table + data))
    with open(path, "wb") as f:
        f.write(form(b"ANIM", body))


def write_ilbm(path):
    width, height, planes, transparent = 7, 3, 2, 2
    palette = [0x102030, 0xA8A8A8, 0x405060, 0xF0E0D0]
    indices = [(x + 2 * y) % 4 for y in range(height) for x in range(width)]
    cmap = b"".join(struct.pack(">I", c)[1:] for c in palette)
    data = form(b"ILBM", chunk(b"BMHD", bmhd(width, height, planes, 2, transparent)) + chunk(b"CMAP", cmap) +
                chunk(b"BODY", plane_rows(indices, width, height, planes)))
    with open(path, "wb") as f:
        f.write(data)
    # The key colour: from 0xA8A8A8 up in steps of 15 until no entry of the
    # 256-entry palette (unset entries 0) holds it.
    key = 0xA8A8A8
    while key in palette:
        key += 15
    words = [key if i == transparent else 0xFF000000 | palette[i] for i in indices]
    print(" ".join(str(w) for w in words))


def bmp(width, height, depth, compression, data, header_size=40, masks=b"", palette=b""):
    offset = 14 + header_size + len(palette)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, depth, compression, len(data), 2835, 2835,
                       len(palette) // 4, 0)
    if header_size > 40:
        # The masks (and the rest of a long header) inside the header.
        info += masks + bytes(header_size - 40 - len(masks))
    else:
        offset += len(masks)
        info += masks
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + palette + data


def write_bmp16(path, kind):
    width, height = 7, 5
    masks = {"plain": (0x7C00, 0x03E0, 0x001F), "565": (0xF800, 0x07E0, 0x001F), "444": (0x0F00, 0x00F0, 0x000F)}
    red, green, blue = masks[kind]
    rows = b""
    for y in range(height):
        row = b""
        for x in range(width):
            v = (x * 0x1357 + y * 0x2B3D + 0x0F0F) & 0xFFFF
            row += struct.pack("<H", v)
        rows += row + bytes((-len(row)) % 4)
    packed = struct.pack("<III", red, green, blue)
    if kind == "plain":
        data = bmp(width, height, 16, 0, rows)
    elif kind == "565":
        data = bmp(width, height, 16, 3, rows, masks=packed)
    else:
        data = bmp(width, height, 16, 3, rows, header_size=124, masks=packed)
    with open(path, "wb") as f:
        f.write(data)
    print(red, green, blue)


def write_rle4(path):
    width, height = 13, 6
    palette = b"".join(struct.pack("<BBBB", (i * 37) & 255, (i * 91 + 20) & 255, (255 - i * 16) & 255, 0)
                       for i in range(16))
    rle = b""
    # Bottom row: a run of 5 pixels alternating 1 and 2, a literal of 5
    # pixels (3 bytes, one pad byte), a run of 3 of 7.
    rle += bytes([5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 3, 0x77, 0, 0])
    # Next row: a literal of 4 (2 bytes, no pad), a literal of 13 - 4 = 9
    # (5 bytes, pad), end of line.
    rle += bytes([0, 4, 0xAB, 0xCD, 0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 0])
    # Next row: a run of 2, then a delta 3 right and 1 up, a run of 6 of
    # 15 and 14 there, end of line.
    rle += bytes([2, 0x99, 0, 2, 3, 1, 6, 0xFE, 0, 0])
    # Next row: a literal of 3 (2 bytes, no pad), end of picture: the rest
    # stays index 0.
    rle += bytes([0, 3, 0xDE, 0xF0, 0, 1])
    # Writers pad the data to whole 32-bit words.
    rle += bytes((-len(rle)) % 4)
    with open(path, "wb") as f:
        f.write(bmp(width, height, 4, 2, rle, palette=palette))


def lzw_deferred(indices, m, clear_after):
    """LZW codes as (code, width) pairs: the table is not cleared when it
    is full; a clear follows the first `clear_after` codes sent with the
    table full (once: a table full again stays so to the end)."""
    clear, end = 1 << m, (1 << m) + 1
    codes = []
    # The decoder's state: the code width, the next free entry and whether
    # a code followed the last clear.
    state = {"width": m + 1, "next": clear + 2, "seen": False, "full": 0, "clears": 0}

    def emit(code):
        codes.append((code, state["width"]))
        if code == clear:
            state.update(width=m + 1, next=clear + 2, seen=False, full=0)
            return
        if not state["seen"]:
            state["seen"] = True
            return
        if state["next"] < 4096:
            state["next"] += 1
            if state["next"] == 1 << state["width"] and state["next"] < 4096:
                state["width"] += 1
        else:
            state["full"] += 1

    table = {}
    emit(clear)
    string = None
    for c in indices:
        if string is None:
            string = c
            continue
        if (string, c) in table:
            string = table[(string, c)]
            continue
        emit(string)
        if state["full"] == clear_after and state["clears"] == 0:
            emit(clear)
            state["clears"] = 1
            table = {}
        elif state["next"] < 4096 and state["seen"]:
            # The entry the decoder adds when it reads the next code.
            table[(string, c)] = state["next"]
        string = c
    emit(string)
    emit(end)
    return codes


def write_gif_deferred(path, rgba_path):
    width = height = 96
    palette = [((i * 73) & 255) << 16 | ((i * 151 + 7) & 255) << 8 | ((255 - i * 29) & 255) for i in range(256)]
    # Noise fills the table within the first half; rows that repeat a short
    # pattern then reuse its longer strings.
    seed = 2463534242
    indices = []
    for y in range(height):
        for x in range(width):
            if y < 56:
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                indices.append((seed >> 16) & 255)
            else:
                indices.append((x * 7 + y) % 23)
    codes = lzw_deferred(indices, 8, 1500)
    data = bytearray()
    acc = bits = 0
    for code, w in codes:
        acc |= code << bits
        bits += w
        while bits >= 8:
            data.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc)
    blocks = b""
    for at in range(0, len(data), 255):
        piece = bytes(data[at:at + 255])
        blocks += bytes([len(piece)]) + piece
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    out += b"".join(struct.pack(">I", c)[1:] for c in palette)
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([8]) + blocks + b"\0;"
    with open(path, "wb") as f:
        f.write(out)
    with open(rgba_path, "wb") as f:
        f.write(b"".join(struct.pack(">I", palette[i])[1:] + b"\xff" for i in indices))


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "anim":
        write_anim(path)
    elif what == "ilbm":
        write_ilbm(path)
    elif what == "bmp16":
        write_bmp16(path, sys.argv[3])
    elif what == "rle4":
        write_rle4(path)
    elif what == "gifdefer":
        write_gif_deferred(path, sys.argv[3])
    else:
        sys.exit("unknown file kind " + what)


if __name__ == "__main__":
    main()
