# Reference answers for the math library: one "op a [b]" per input line
# (numbers as repr floats), one answer per output line (repr floats; two
# results separated by a blank).
import math
import sys

for line in sys.stdin:
    op, *args = line.split()
    v = [float(a) for a in args]
    if op == "frexp":
        m, e = math.frexp(v[0])
        print(repr(m), e)
    elif op == "ldexp":
        print(repr(math.ldexp(v[0], int(v[1]))))
    elif op == "hypot":
        print(repr(math.hypot(v[0], v[1])))
    elif op == "mod":
        print(repr(math.fmod(v[0], v[1])))
    elif op == "round":
        print(repr(float(round(v[0]))))
    else:
        sys.exit("unknown op " + op)
