"""Binary PPM pictures (P6, 8 bits a channel) as the e2e scripts' reference
scripts read and write them: ImageMagick writes a window read back with
`convert x:WINDOW -depth 8 ppm:FILE` in this form, so a picture written
here compares with it byte for byte (`cmp`), its size included."""


def read(path):
    """(width, height, RGB bytes) of a binary PPM file."""
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            raise ValueError("%s: not a whole PPM header" % path)
        fields.append(data[start:at])
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise ValueError("%s: not a P6 picture of 8-bit channels" % path)
    pixels = data[at + 1:]
    if len(pixels) != width * height * 3:
        raise ValueError("%s: %d bytes of pixels for %dx%d" % (path, len(pixels), width, height))
    return width, height, pixels


def write(path, width, height, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(pixels)
