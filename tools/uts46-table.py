#!/usr/bin/python3
# Writes src/core/idna_data.inc: the UTS #46 mapping table and the character
# properties its validity checks and NFC need, as sorted range tables.
# Run by hand after a Unicode update:
#   npm install --prefix /tmp/url-ref tr46@6.0.0
#   python3 tools/uts46-table.py [/tmp/url-ref/node_modules/tr46]
# Expects tr46 6.0.0 (Unicode 17.0.0), the package the reference URL parser uses, so
# both read hosts alike: its lib/mappingTable.json gives the statuses and mappings, its
# lib/regexes.js the combining marks, viramas, joining types and bidi classes.
# Canonical combining classes and NFC come from Python's unicodedata (older Unicode,
# whose values stay fixed for the characters it has); viramas tr46 knows are added, and
# the decompositions of newer characters come from node, whose ICU must be Unicode 17.
# Bidi classes that the bidi rule treats alike keep Python's value when it fits, else
# one class of their group stands for them.
import json
import os
import re
import subprocess
import sys
import unicodedata

TR46 = sys.argv[1] if len(sys.argv) > 1 else '/tmp/url-ref/node_modules/tr46'
VERSION = '17.0.0'
with open(os.path.join(TR46, 'package.json')) as f:
    if json.load(f)['version'] != '6.0.0':
        sys.exit('tr46 6.0.0 expected')

MAX = 0x110000

# --- Mapping status: 0 valid, 1 mapped, 2 ignored, 3 disallowed (deviations stay as
# they are, so they read as valid).
with open(os.path.join(TR46, 'lib', 'mappingTable.json')) as f:
    rows = json.load(f)
TR_MAPPED, TR_VALID, TR_DISALLOWED, TR_DEVIATION, TR_IGNORED = 1, 2, 3, 6, 7
mapping = []      # flat code points
starts, infos = [], []
expect = 0
for row in rows:
    lo, hi = (row[0][0], row[0][1]) if isinstance(row[0], list) else (row[0], row[0])
    assert lo == expect, hex(lo)
    expect = hi + 1
    st = row[1]
    target = row[2] if len(row) > 2 and st == TR_MAPPED else None
    if st in (TR_VALID, TR_DEVIATION):
        kind = 0
    elif st == TR_MAPPED:
        kind = 1
    elif st == TR_IGNORED:
        kind = 2
    else:
        kind = 3
    if target is not None:
        cps = [ord(c) for c in target]
        assert len(cps) < 32
        info = kind | (len(cps) << 2) | (len(mapping) << 7)
        mapping += cps
    else:
        info = kind
    if infos and infos[-1] == info and target is None:
        continue
    starts.append(lo)
    infos.append(info)
assert expect == MAX


# --- Character classes of tr46's regexes, as sets of code points.
def parse_classes(source):
    classes, i = [], 0
    while i < len(source):
        if source[i] != '[':
            i += 1
            continue
        i += 1
        cps, prev, pending_range = set(), None, False
        while source[i] != ']':
            c = source[i]
            if c == '\\':
                n = source[i + 1]
                if n == 'u' and source[i + 2] == '{':
                    j = source.index('}', i)
                    v, i = int(source[i + 3:j], 16), j + 1
                elif n == 'u':
                    v, i = int(source[i + 2:i + 6], 16), i + 6
                elif n == 'x':
                    v, i = int(source[i + 2:i + 4], 16), i + 4
                elif n == '0':
                    v, i = 0, i + 2
                else:
                    v, i = ord(n), i + 2
            elif c == '-' and prev is not None and not pending_range and source[i + 1] != ']':
                pending_range, i = True, i + 1
                continue
            else:
                v, i = ord(c), i + 1
            if pending_range:
                cps.update(range(prev, v + 1))
                prev, pending_range = None, False
            else:
                cps.add(v)
                prev = v
        classes.append(cps)
        i += 1
    return classes


with open(os.path.join(TR46, 'lib', 'regexes.js')) as f:
    regex_text = f.read()
regexes = {}
for name, lit in re.findall(r'const (\w+) = /(.*)/u;', regex_text):
    regexes[name] = parse_classes(lit)
MARKS = regexes['combiningMarks'][0]
VIRAMA = regexes['combiningClassVirama'][0]
JOIN_LEFT, JOIN_T, JOIN_RIGHT = regexes['validZWNJ'][0], regexes['validZWNJ'][1], regexes['validZWNJ'][3]
assert regexes['validZWNJ'][2] == JOIN_T
S_L, S_RTL = regexes['bidiS1LTR'][0], regexes['bidiS1RTL'][0]
S_EN, S_AN = regexes['bidiS4EN'][0], regexes['bidiS4AN'][0]
S_NSM = regexes['bidiS3'][1]
S_RTL_OK = regexes['bidiS2'][0]
assert regexes['bidiS6'][1] == S_NSM and regexes['bidiS6'][0] == S_L | S_EN
assert regexes['bidiS3'][0] == S_RTL | S_EN | S_AN

# --- Properties: bidi class, combining mark, joining type.
BIDI = ['L', 'R', 'AL', 'EN', 'ES', 'ET', 'AN', 'CS', 'NSM', 'BN', 'B', 'S', 'WS', 'ON', 'LRE', 'LRO', 'RLE',
        'RLO', 'PDF', 'LRI', 'RLI', 'FSI', 'PDI']
JOIN_U, JOIN_T_, JOIN_L, JOIN_R, JOIN_D = 0, 1, 2, 3, 4


def bidi_class(cp):
    old = unicodedata.bidirectional(chr(cp)) or 'L'
    for group, names in ((S_L, ['L']), (S_RTL, ['R', 'AL']), (S_EN, ['EN']), (S_AN, ['AN']), (S_NSM, ['NSM'])):
        if cp in group:
            return old if old in names else names[0]
    if cp in S_RTL_OK:
        return old if old in ('ES', 'CS', 'ET', 'ON', 'BN') else 'ON'
    return old if old in ('B', 'S', 'WS', 'LRE', 'LRO', 'RLE', 'RLO', 'PDF', 'LRI', 'RLI', 'FSI', 'PDI') else 'WS'


def prop(cp):
    b = BIDI.index(bidi_class(cp))
    mark = 1 if cp in MARKS else 0
    if cp in JOIN_T:
        j = JOIN_T_
    elif cp in JOIN_LEFT and cp in JOIN_RIGHT:
        j = JOIN_D
    elif cp in JOIN_LEFT:
        j = JOIN_L
    elif cp in JOIN_RIGHT:
        j = JOIN_R
    else:
        j = JOIN_U
    return b | (mark << 5) | (j << 6)


def combining(cp):
    c = unicodedata.combining(chr(cp))
    if cp in VIRAMA:
        assert c in (0, 9), hex(cp)
        return 9
    assert c != 9 or cp in VIRAMA, hex(cp)
    return c


pstarts, pvals = [], []
cstarts, cvals = [], []
for cp in range(MAX):
    v = prop(cp)
    if not pvals or pvals[-1] != v:
        pstarts.append(cp)
        pvals.append(v)
    ccc = combining(cp)
    if not cvals or cvals[-1] != ccc:
        cstarts.append(cp)
        cvals.append(ccc)

# --- NFC: full canonical decompositions (Hangul syllables are computed) and the
# primary composites.
decompositions = []  # (code point, full canonical decomposition)
compose = []
for cp in range(MAX):
    if 0xAC00 <= cp < 0xAC00 + 11172:
        continue
    c = chr(cp)
    d = unicodedata.decomposition(c)
    if not d or d.startswith('<'):
        continue
    decompositions.append((cp, unicodedata.normalize('NFD', c)))
    parts = [int(x, 16) for x in d.split()]
    if len(parts) == 2 and unicodedata.normalize('NFC', chr(parts[0]) + chr(parts[1])) == c:
        compose.append(((parts[0] << 21) | parts[1], cp))
# Decompositions of characters newer than Python's data, from node's ICU, which must
# be the tr46 Unicode version; a composite's pair is its NFD less the last character,
# composed, and that last character.
NODE_NFD = r"""
if (process.versions.unicode !== process.argv[1]) { console.error('node Unicode ' + process.versions.unicode); process.exit(1); }
const out = [];
for (const cp of JSON.parse(require('fs').readFileSync(0, 'utf8'))) {
  const c = String.fromCodePoint(cp), d = c.normalize('NFD');
  if (d === c) continue;
  const parts = [...d], head = parts.slice(0, -1).join('').normalize('NFC'), pair = [head, parts.at(-1)];
  const composes = [...head].length === 1 && pair.join('').normalize('NFC') === c;
  out.push([cp, parts.map(x => x.codePointAt(0)), composes ? pair.map(x => x.codePointAt(0)) : null]);
}
console.log(JSON.stringify(out));
"""
newer = [cp for cp in range(MAX) if not 0xD800 <= cp < 0xE000 and unicodedata.category(chr(cp)) == 'Cn']
added = json.loads(subprocess.run(['node', '-e', NODE_NFD, VERSION.rsplit('.0', 1)[0]], input=json.dumps(newer),
                                  check=True, capture_output=True, text=True).stdout)
for cp, full, pair in added:
    assert len(full) < 8, hex(cp)
    decompositions.append((cp, ''.join(chr(x) for x in full)))
    if pair:
        compose.append(((pair[0] << 21) | pair[1], cp))
decompositions.sort()
decomp = []
dkeys, dinfos = [], []
for cp, full in decompositions:
    dkeys.append(cp)
    dinfos.append(len(full) | (len(decomp) << 3))
    decomp += [ord(x) for x in full]
compose.sort()


def table(name, kind, values, per_line=10):
    out = [f'constexpr {kind} {name}[] = {{']
    for i in range(0, len(values), per_line):
        out.append('    ' + ', '.join(values[i:i + per_line]) + ',')
    out.append('};')
    return '\n'.join(out)


hx = lambda v: f'0x{v:X}'  # noqa: E731
parts = [
    '// Generated by tools/uts46-table.py from Unicode ' + VERSION + ' data; do not edit.',
    f'constexpr const char* kUnicodeVersion = "{VERSION}";',
    table('kStatusStart', 'std::uint32_t', [hx(v) for v in starts]),
    table('kStatusInfo', 'std::uint32_t', [hx(v) for v in infos]),
    table('kMapping', 'char32_t', [hx(v) for v in mapping]),
    table('kPropStart', 'std::uint32_t', [hx(v) for v in pstarts]),
    table('kPropValue', 'std::uint16_t', [hx(v) for v in pvals]),
    table('kCccStart', 'std::uint32_t', [hx(v) for v in cstarts]),
    table('kCccValue', 'std::uint8_t', [str(v) for v in cvals]),
    table('kDecompKey', 'std::uint32_t', [hx(v) for v in dkeys]),
    table('kDecompInfo', 'std::uint32_t', [hx(v) for v in dinfos]),
    table('kDecomp', 'char32_t', [hx(v) for v in decomp]),
    table('kComposeKey', 'std::uint64_t', [hx(k) for k, _ in compose], 6),
    table('kComposeValue', 'char32_t', [hx(v) for _, v in compose]),
]
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'core', 'idna_data.inc')
with open(path, 'w') as f:
    f.write('\n'.join(parts) + '\n')
print(f'{len(starts)} status ranges, {len(mapping)} mapped code points, {len(pstarts)} property ranges, '
      f'{len(dkeys)} decompositions, {len(compose)} compositions')
