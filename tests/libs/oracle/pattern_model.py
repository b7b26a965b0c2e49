# A model of the string library's pattern matcher in ISO-8859-1 mode, kept
# as the reference for the random tests. Each input line is
# "<subject hex>\t<pattern hex>\t<start>"; each answer line is "-1" (no
# match), "E<code>" (a pattern error) or "<first> <last>" followed by the
# captures ("s<hex>" for text, "p<n>" for a position).
# Where Python's re can express the pattern (see to_re) the model's answer
# is checked against it as well, and a disagreement ends the run.
import re
import sys

MAXCAP = 32
DEPTH = 200


class PatternError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def in_class(c, letter):
    lo = letter | 0x20 if 65 <= letter <= 90 else letter
    ch = chr(c)
    table = {
        ord('a'): ch.isascii() and ch.isalpha(),
        ord('c'): c < 32 or c == 127,
        ord('d'): 48 <= c <= 57,
        ord('g'): 33 <= c <= 126,
        ord('l'): 97 <= c <= 122,
        ord('p'): 33 <= c <= 126 and not ch.isalnum(),
        ord('s'): c == 32 or 9 <= c <= 13,
        ord('u'): 65 <= c <= 90,
        ord('w'): ch.isascii() and ch.isalnum(),
        ord('x'): ch in "0123456789abcdefABCDEF",
        ord('z'): c == 0,
    }
    if lo not in table:
        return letter == c
    r = table[lo]
    return (not r) if 65 <= letter <= 90 else r


class Matcher:
    def __init__(self, s, p):
        self.s, self.p = s, p
        self.depth = DEPTH
        self.caps = []  # [start, length]; length -1 open, -2 position

    def class_end(self, i):
        p = self.p
        c = p[i]
        i += 1
        if c == ord('%'):
            if i >= len(p):
                raise PatternError(1463)
            return i + 1
        if c == ord('['):
            if i < len(p) and p[i] == ord('^'):
                i += 1
            while True:
                if i >= len(p):
                    raise PatternError(1464)
                c = p[i]
                i += 1
                if c == ord('%') and i < len(p):
                    i += 1
                if i >= len(p):
                    raise PatternError(1464)
                if p[i] == ord(']'):
                    return i + 1
        return i

    def bracket(self, c, i, ec):
        p = self.p
        sig = True
        i += 1
        if p[i] == ord('^'):
            sig = False
            i += 1
        while i < ec:
            if p[i] == ord('%') and i + 1 < ec:
                if in_class(c, p[i + 1]):
                    return sig
                i += 2
            elif i + 2 < ec and p[i + 1] == ord('-'):
                if p[i] <= c <= p[i + 2]:
                    return sig
                i += 3
            else:
                if p[i] == c:
                    return sig
                i += 1
        return not sig

    def single(self, si, i, ep):
        if si >= len(self.s):
            return False
        c = self.s[si]
        pc = self.p[i]
        if pc == ord('.'):
            return True
        if pc == ord('%'):
            return in_class(c, self.p[i + 1])
        if pc == ord('['):
            return self.bracket(c, i, ep - 1)
        return pc == c

    def match(self, si, i):
        if self.depth == 0:
            raise PatternError(1581)
        self.depth -= 1
        try:
            return self.do_match(si, i)
        finally:
            self.depth += 1

    def do_match(self, si, i):
        s, p = self.s, self.p
        while True:
            if i == len(p):
                return si
            c = p[i]
            if c == ord('('):
                if len(self.caps) >= MAXCAP:
                    raise PatternError(1466)
                pos = i + 1 < len(p) and p[i + 1] == ord(')')
                self.caps.append([si, -2 if pos else -1])
                r = self.match(si, i + 2 if pos else i + 1)
                if r is None:
                    self.caps.pop()
                return r
            if c == ord(')'):
                open_caps = [k for k, cap in enumerate(self.caps) if cap[1] == -1]
                if not open_caps:
                    raise PatternError(1462)
                k = open_caps[-1]
                self.caps[k][1] = si - self.caps[k][0]
                r = self.match(si, i + 1)
                if r is None:
                    self.caps[k][1] = -1
                return r
            if c == ord('$') and i + 1 == len(p):
                return si if si == len(s) else None
            if c == ord('%') and i + 1 < len(p):
                d = p[i + 1]
                if d == ord('b'):
                    if i + 3 >= len(p):
                        raise PatternError(1465)
                    x, y = p[i + 2], p[i + 3]
                    if si >= len(s) or s[si] != x:
                        return None
                    count, k = 1, si + 1
                    end = None
                    while k < len(s):
                        if s[k] == y:
                            count -= 1
                            if count == 0:
                                end = k + 1
                                break
                        elif s[k] == x:
                            count += 1
                        k += 1
                    if end is None:
                        return None
                    si, i = end, i + 4
                    continue
                if d == ord('f'):
                    i += 2
                    if i >= len(p) or p[i] != ord('['):
                        raise PatternError(1467)
                    ep = self.class_end(i)
                    prev = s[si - 1] if si > 0 else 0
                    cur = s[si] if si < len(s) else 0
                    if self.bracket(prev, i, ep - 1) or not self.bracket(cur, i, ep - 1):
                        return None
                    i = ep
                    continue
                if 48 <= d <= 57:
                    k = d - ord('1')
                    if k < 0 or k >= len(self.caps) or self.caps[k][1] == -1:
                        raise PatternError(1461)
                    start, length = self.caps[k]
                    if length < 0 or s[si:si + length] != s[start:start + length]:
                        return None
                    si, i = si + length, i + 2
                    continue
            ep = self.class_end(i)
            m = self.single(si, i, ep)
            op = p[ep] if ep < len(p) else 0
            if op == ord('?'):
                if m:
                    r = self.match(si + 1, ep + 1)
                    if r is not None:
                        return r
                i = ep + 1
                continue
            if op == ord('+') or op == ord('*'):
                if op == ord('+') and not m:
                    return None
                base = si + 1 if op == ord('+') else si
                k = base
                while self.single(k, i, ep):
                    k += 1
                while k >= base:
                    r = self.match(k, ep + 1)
                    if r is not None:
                        return r
                    k -= 1
                return None
            if op == ord('-'):
                while True:
                    r = self.match(si, ep + 1)
                    if r is not None:
                        return r
                    if self.single(si, i, ep):
                        si += 1
                    else:
                        return None
            if not m:
                return None
            si, i = si + 1, ep


def find(s, p, start):
    anchored = p[:1] == b'^'
    if anchored:
        p = p[1:]
    si = start
    while True:
        m = Matcher(s, p)
        e = m.match(si, 0)
        if e is not None:
            caps = []
            for st, length in m.caps:
                if length == -1:
                    raise PatternError(1468)
                caps.append("p%d" % (st + 1) if length == -2 else "s" + s[st:st + length].hex())
            return [str(si), str(e - 1)] + caps
        if anchored or si >= len(s):
            return ["-1"]
        si += 1


# ---- the second opinion of Python's re where it applies ----

def to_re(p):
    """The equivalent regular expression, or None when the pattern uses
    what re cannot say the same way (back-references, %b, %f, positions)."""
    out = []
    i = 0
    if p[:1] == b'^':
        i = 1  # anchoring is re.match's business
    while i < len(p):
        c = chr(p[i])
        if c in '(' and p[i + 1:i + 2] == b')':
            return None
        if c in '()':
            out.append(c)
            i += 1
            continue
        if c == '$' and i + 1 == len(p):
            out.append(r'\Z')
            i += 1
            continue
        if c == '%':
            d = chr(p[i + 1]) if i + 1 < len(p) else ''
            if d in 'bf' or d.isdigit() or d.isalpha():
                return None  # classes differ in detail; keep to explicit sets
            atom = re.escape(d)
            i += 2
        elif c == '[':
            j = p.find(b']', i + 2)
            if j < 0:
                return None  # malformed; the matcher may never reach it
            body = p[i + 1:j].decode('latin-1')
            if '%' in body or '\\' in body or body.startswith('^]') or body.startswith(']'):
                return None
            atom = '[' + body.replace('[', r'\[') + ']'
            i = j + 1
        elif c == '.':
            atom = '(?s:.)'
            i += 1
        else:
            atom = re.escape(c)
            i += 1
        if i < len(p) and chr(p[i]) in '*+?-':
            q = chr(p[i])
            atom += '*?' if q == '-' else q
            i += 1
        out.append(atom)
    return ''.join(out)


def re_answer(s, p, start):
    expr = to_re(p)
    if expr is None:
        return None
    try:
        rx = re.compile(expr.encode('latin-1'), re.S)
    except re.error:
        return None
    if p[:1] == b'^':
        m = rx.match(s, start)
    else:
        m = rx.search(s, start)
    if m is None:
        return ["-1"]
    caps = ["s" + (g or b'').hex() for g in m.groups()]
    return [str(m.start()), str(m.end() - 1)] + caps


for line in sys.stdin:
    sh, ph, start = line.rstrip("\n").split("\t")
    s, p, start = bytes.fromhex(sh), bytes.fromhex(ph), int(start)
    try:
        answer = find(s, p, start)
    except PatternError as e:
        print("E%d" % e.code)
        continue
    second = re_answer(s, p, start)
    if second is not None and second != answer:
        sys.exit("re disagrees on %r %r: %r %r" % (s, p, answer, second))
    print(" ".join(answer))
