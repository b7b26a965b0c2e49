# FormatStr's number conversions by Python's "%" operator: each input line
# is "<directive> <number>"; the number is first converted as the
# formatter converts it (d, i: truncated to signed 32 bits, saturating;
# o, u, x, X: the 32-bit pattern, negative numbers as signed 32 bits,
# others saturating at 4294967295).
import math
import sys


def signed32(v):
    if math.isnan(v):
        return 0
    if v <= -2147483648:
        return -2147483648
    if v >= 2147483647:
        return 2147483647
    return int(v)


def pattern32(v):
    if math.isnan(v):
        return 0
    if v < 0:
        return signed32(v) & 0xFFFFFFFF
    return 0xFFFFFFFF if v >= 4294967295 else int(v)


for line in sys.stdin:
    spec, number = line.rstrip("\n").split("\t")
    v = float(number)
    letter = spec[-1]
    flags = spec[1:len(spec) - len(spec[1:].lstrip("-+ #0"))]
    rest = spec[1 + len(flags):]
    if letter in "diouxX" and "." in rest:
        flags = flags.replace("0", "")  # C ignores "0" where a precision is given
    if letter in "ouxX":
        flags = flags.replace("+", "").replace(" ", "")  # no sign for unsigned numbers
    spec = "%" + flags + rest
    if letter in "di":
        arg = signed32(v)
    elif letter in "ouxX":
        arg = pattern32(v)
        spec = spec[:-1] + ("d" if letter == "u" else letter)
    else:
        arg = v
    print(spec % arg)
