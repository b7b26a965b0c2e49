#!/usr/bin/env python3
"""Writes the text layer's Unicode and collation tables.

Reads the Unicode character database of Debian's unicode-data package
(/usr/share/unicode) and keeps the code points whose DerivedAge is 8.0 or
older, so the tables describe Unicode 8.0. General categories that later
versions changed for older characters are set back to their 8.0 values
(GC_8_0 below), and the derived properties that depend on them are derived
again from the corrected categories.

Collation data comes from collation_ranking.txt beside this script and from
the decompositions of UnicodeData.txt.

Usage: gen_text_tables.py [--ucd DIR] OUTPUT.cpp
The output is committed as src/platform/linux/text_unicode_tables.cpp.
"""
import argparse
import collections
import os
import sys

MAX_AGE = (8, 0)

# General categories of Unicode 8.0 for characters that later versions
# re-categorised (Georgian Mkhedruli became lower case in 11.0, and a few
# marks and signs moved).
GC_8_0 = {}
for c in list(range(0x10D0, 0x10FB)) + [0x10FD, 0x10FE, 0x10FF]:
    GC_8_0[c] = 'Lo'
GC_8_0.update({0x166D: 'Po', 0x1734: 'Mn', 0x1CF2: 'Mc', 0x1CF3: 'Mc',
               0xA9BD: 'Mc', 0x111C9: 'Po'})

# Derived-property members that later versions added to characters of 8.0:
# the tag characters became grapheme extenders (emoji tag sequences) and the
# Georgian Nar modifier a lower-case letter with the Mkhedruli case change.
ADDED_AFTER_8_0 = {
    'Grapheme_Extend': set(range(0xE0020, 0xE0080)),
    'Lowercase': {0x10FC},
}

COLLATION_SIZE = 0x250


def read_ranges(path):
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(';')]
            a, _, b = fields[0].partition('..')
            a = int(a, 16)
            b = int(b, 16) if b else a
            yield a, b, fields[1:]


class Ucd:
    def __init__(self, d):
        self.age = {}
        for a, b, f in read_ranges(os.path.join(d, 'DerivedAge.txt')):
            v = tuple(int(x) for x in f[0].split('.'))
            for c in range(a, b + 1):
                self.age[c] = v
        self.prop = collections.defaultdict(set)
        for name in ('DerivedCoreProperties.txt', 'PropList.txt'):
            for a, b, f in read_ranges(os.path.join(d, name)):
                self.prop[f[0]].update(range(a, b + 1))
        self.gc = {}
        self.gc_now = {}
        self.blocks = []          # (first, last) of First/Last ranges
        self.lower = {}
        self.upper = {}
        self.decomp = {}
        first = None
        with open(os.path.join(d, 'UnicodeData.txt'), encoding='utf-8') as f:
            for line in f:
                fl = line.rstrip('\n').split(';')
                c = int(fl[0], 16)
                if fl[1].endswith(', First>'):
                    first = c
                    continue
                if fl[1].endswith(', Last>'):
                    self.blocks.append((first, c))
                    for x in range(first, c + 1):
                        self.gc_now[x] = fl[2]
                    continue
                self.gc_now[c] = fl[2]
                if fl[5]:
                    parts = fl[5].split()
                    if parts[0].startswith('<'):
                        parts = parts[1:]
                    self.decomp[c] = int(parts[0], 16)
                if fl[13]:
                    self.lower[c] = int(fl[13], 16)
                if fl[12]:
                    self.upper[c] = int(fl[12], 16)
        for c, g in self.gc_now.items():
            self.gc[c] = GC_8_0.get(c, g)
        for name, added in ADDED_AFTER_8_0.items():
            self.prop[name] -= added
        self.fold = {}
        for a, _, f in read_ranges(os.path.join(d, 'CaseFolding.txt')):
            if f[0] in ('C', 'S'):
                self.fold[a] = int(f[1], 16)

    def old(self, c):
        return c in self.age and self.age[c] <= MAX_AGE

    def cats(self, *names):
        return {c for c, g in self.gc.items()
                if g in names or g[0] in names}

    def rederive(self, prop, now_cats, then_cats):
        """A derived property whose members include some general categories:
        drop the members that have those categories now, add those that had
        them in 8.0."""
        now = {c for c, g in self.gc_now.items() if g in now_cats}
        then = {c for c, g in self.gc.items() if g in then_cats}
        return (self.prop[prop] - now) | then


def set_rows(ucd, members, block_rows=False):
    """Rows {first, last, step} by greedy runs of equal steps. With
    block_rows, the First/Last ranges of UnicodeData.txt stay rows of their
    own: their first code point alone (step 0), then the rest (step 1)."""
    members = {c for c in members if ucd.old(c)}
    special = []
    if block_rows:
        for a, b in ucd.blocks:
            if a in members and ucd.old(a):
                special.append((a, a, 0))
                special.append((a + 1, b, 1))
                members -= set(range(a, b + 1))
    s = sorted(members)
    rows = []
    i = 0
    while i < len(s):
        a = s[i]
        if i + 1 < len(s):
            step = s[i + 1] - a
            j = i + 1
            while j + 1 < len(s) and s[j + 1] - s[j] == step:
                j += 1
            rows.append((a, s[j], step))
            i = j + 1
        else:
            rows.append((a, a, 1))
            i += 1
    return sorted(rows + special)


def map_rows(ucd, mapping):
    s = sorted(c for c, t in mapping.items() if ucd.old(c) and ucd.old(t))
    rows = []
    i = 0
    while i < len(s):
        a = s[i]
        d = mapping[a] - a
        if i + 1 < len(s) and mapping[s[i + 1]] - s[i + 1] == d:
            step = s[i + 1] - a
            j = i + 1
            while (j + 1 < len(s) and s[j + 1] - s[j] == step
                   and mapping[s[j + 1]] - s[j + 1] == d):
                j += 1
            rows.append((a, s[j], step, d))
            i = j + 1
        else:
            rows.append((a, a, 1, d))
            i += 1
    return rows


def class_tables(ucd):
    assigned = {c for c, g in ucd.gc.items() if g != 'Cn'}
    extend = ucd.rederive('Grapheme_Extend', ('Mn', 'Me'), ('Mn', 'Me'))
    base = {c for c in assigned
            if ucd.gc[c] not in ('Cc', 'Cf', 'Cs', 'Co', 'Zl', 'Zp')} - extend
    return [
        ('Letter', set_rows(ucd, ucd.prop['Alphabetic'])),
        ('Lower', set_rows(ucd, ucd.rederive('Lowercase', ('Ll',), ('Ll',)))),
        ('Upper', set_rows(ucd, ucd.rederive('Uppercase', ('Lu',), ('Lu',)))),
        ('Control', set_rows(ucd, ucd.cats('Cc', 'Cf', 'Co'), block_rows=True)),
        ('Digit', set_rows(ucd, ucd.cats('Nd'))),
        ('HexDigit', set_rows(ucd, ucd.prop['Hex_Digit'])),
        ('Punct', set_rows(ucd, ucd.cats('P', 'Sm', 'Sc', 'Sk'))),
        ('Space', set_rows(ucd, ucd.prop['White_Space'])),
        ('Printable', set_rows(ucd, base)),
        ('Combining', set_rows(ucd, extend)),
        ('Number', set_rows(ucd, ucd.cats('Nd', 'Nl', 'No'))),
    ]


def read_ranking(path):
    groups = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0]
            for tok in line.split():
                if '-' in tok:
                    a, b = (int(x, 16) for x in tok.split('-'))
                    groups.extend([[c] for c in range(a, b + 1)])
                else:
                    groups.append([int(x, 16) for x in tok.split('=')])
    seen = [c for g in groups for c in g]
    if sorted(seen) != list(range(COLLATION_SIZE)):
        missing = set(range(COLLATION_SIZE)) - set(seen)
        dup = [c for c in set(seen) if seen.count(c) > 1]
        sys.exit('collation ranking: missing %s, repeated %s' %
                 ([hex(c) for c in sorted(missing)], [hex(c) for c in dup]))
    return groups


def collation_tables(ucd, ranking_path):
    groups = read_ranking(ranking_path)
    blind = [0] * COLLATION_SIZE
    case = [0] * COLLATION_SIZE
    r = 0
    for rank, g in enumerate(groups):
        for c in g:
            blind[c] = rank
        # Lower case (and anything that is not a capital) first, title case
        # next, upper case last.
        order = {'Lt': 1, 'Lu': 2}
        for k in sorted({order.get(ucd.gc[c], 0) for c in g}):
            for c in g:
                if order.get(ucd.gc[c], 0) == k:
                    case[c] = r
            r += 1
    # Base letters: the first character of the full decomposition; U+00D8
    # and U+00F8 (no decomposition) stand for no letter (U+0000).
    pairs = dict((c, ucd.decomp[c]) for c in range(COLLATION_SIZE)
                 if c in ucd.decomp)
    pairs[0xD8] = 0
    pairs[0xF8] = 0
    base = []
    for c in range(COLLATION_SIZE):
        b = c
        while b in pairs:
            b = pairs[b]
        base.append(b)
    return blind, case, base, len(pairs)


def write(out, ucd, ranking_path):
    w = out.write
    w('// Generated by tools/unicode/gen_text_tables.py from the Unicode\n'
      '// character database (code points of Unicode 8.0) and\n'
      '// tools/unicode/collation_ranking.txt. Do not edit.\n'
      '#include "platform/linux/text_unicode_tables.h"\n\n'
      'namespace qz {\n\n')
    for name, rows in class_tables(ucd):
        w('const UcRange kUc%s[] = {\n' % name)
        for a, b, s in rows:
            w('    {0x%X, 0x%X, %d},\n' % (a, b, s))
        w('};\nconst size_t kUc%sRows = %d;\n\n' % (name, len(rows)))
    for name, m in (('LowerMap', ucd.lower), ('UpperMap', ucd.upper),
                    ('FoldMap', ucd.fold)):
        rows = map_rows(ucd, m)
        w('const UcMapRange kUc%s[] = {\n' % name)
        for a, b, s, d in rows:
            w('    {0x%X, 0x%X, %d, %d},\n' % (a, b, s, d))
        w('};\nconst size_t kUc%sRows = %d;\n\n' % (name, len(rows)))
    blind, case, base, npairs = collation_tables(ucd, ranking_path)
    for name, values in (('CollateRankBlind', blind),
                         ('CollateRankCase', case), ('CollateBase', base)):
        w('const uint16_t k%s[kCollateSize] = {' % name)
        for i, v in enumerate(values):
            w(('\n    ' if i % 12 == 0 else ' ') + '%d,' % v)
        w('\n};\n\n')
    w('const size_t kCollateBasePairs = %d;\n\n}  // namespace qz\n' % npairs)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument('--ucd', default='/usr/share/unicode')
    ap.add_argument('--ranking', default=os.path.join(here, 'collation_ranking.txt'))
    ap.add_argument('output')
    args = ap.parse_args()
    ucd = Ucd(args.ucd)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, 'w', encoding='utf-8') as out:
        write(out, ucd, args.ranking)


if __name__ == '__main__':
    main()
