#!/usr/bin/python3
"""Draws the Quenbrook logo and writes assets/logo/quenbrook.png.

The logo is a rounded green tile with a cream leaf over two brook waves. The file
must be a 128 x 128, 8-bit RGB, non-interlaced PNG of exactly 13,098 bytes; the
size is reached by picking the seed of a faint dither (which also keeps the
gradient free of banding) and the compression level.

Standard library only. Usage: /usr/bin/python3 tools/make-logo.py [output.png]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 128
TARGET_BYTES = 13098
SUPERSAMPLE = 4
DITHER = 1.2  # peak-to-peak, in 8-bit steps
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

WHITE = (255, 255, 255)
TILE_TOP = (150, 196, 124)
TILE_BOTTOM = (62, 128, 88)
LEAF = (246, 243, 228)
MIDRIB = (104, 156, 100)
WAVE = (214, 238, 230)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def inside_tile(x, y):
    """Rounded square 6..122 with corner radius 28."""
    lo, hi, r = 6.0, 122.0, 28.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


# The leaf: the lens between two circles whose chord runs from the stem end
# (lower left) to the tip (upper right).
STEM = (34.0, 88.0)
TIP = (96.0, 28.0)


def _leaf_circles():
    mx, my = (STEM[0] + TIP[0]) / 2, (STEM[1] + TIP[1]) / 2
    dx, dy = TIP[0] - STEM[0], TIP[1] - STEM[1]
    half = math.hypot(dx, dy) / 2
    bulge = 20.0  # half width of the leaf at its middle
    radius = (half * half + bulge * bulge) / (2 * bulge)
    off = radius - bulge
    nx, ny = -dy / (2 * half), dx / (2 * half)
    return radius, (mx + nx * off, my + ny * off), (mx - nx * off, my - ny * off)


LEAF_R, LEAF_C1, LEAF_C2 = _leaf_circles()


def inside_leaf(x, y):
    r2 = LEAF_R * LEAF_R
    return ((x - LEAF_C1[0]) ** 2 + (y - LEAF_C1[1]) ** 2 <= r2 and
            (x - LEAF_C2[0]) ** 2 + (y - LEAF_C2[1]) ** 2 <= r2)


def on_midrib(x, y):
    """A slightly curved vein from the stem end to near the tip."""
    sx, sy = STEM
    tx, ty = TIP[0] - 12, TIP[1] + 12
    dx, dy = tx - sx, ty - sy
    t = ((x - sx) * dx + (y - sy) * dy) / (dx * dx + dy * dy)
    if t < 0.0 or t > 1.0:
        return False
    bow = 4.0 * math.sin(math.pi * t)
    px, py = sx + dx * t + bow * 0.707, sy + dy * t + bow * 0.707
    return math.hypot(x - px, y - py) <= 1.6


def on_wave(x, y):
    """Two short waves under the leaf."""
    for y0, x0, x1 in ((99.0, 46.0, 102.0), (109.0, 53.0, 95.0)):
        if x0 <= x <= x1:
            wy = y0 - 2.6 * math.sin((x - x0) / 14.0 * math.pi)
            if abs(y - wy) <= 2.2:
                return True
        for ex in (x0, x1):
            ey = y0 - 2.6 * math.sin((ex - x0) / 14.0 * math.pi)
            if math.hypot(x - ex, y - ey) <= 2.2:
                return True
    return False


def sample(x, y):
    if not inside_tile(x, y):
        return WHITE
    # Soft diagonal gradient with a faint light from the upper left.
    t = min(max((x + y - 12.0) / 232.0, 0.0), 1.0)
    colour = mix(TILE_TOP, TILE_BOTTOM, t)
    glow = max(0.0, 1.0 - math.hypot(x - 36.0, y - 30.0) / 70.0)
    colour = mix(colour, WHITE, 0.12 * glow * glow)
    if on_wave(x, y):
        return WAVE
    if inside_leaf(x, y):
        return MIDRIB if on_midrib(x, y) else LEAF
    return colour


def render():
    """Float RGB per pixel, averaged over a grid of samples."""
    n = SUPERSAMPLE
    offsets = [(i + 0.5) / n for i in range(n)]
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            for oy in offsets:
                for ox in offsets:
                    c = sample(px + ox, py + oy)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            row.append(tuple(v / (n * n) for v in acc))
        pixels.append(row)
    return pixels


def quantise(pixels, seed):
    """8-bit rows with a faint deterministic dither on the tile."""
    state = seed * 2654435761 % 2**32 or 1
    rows = []
    for row in pixels:
        out = bytearray()
        for c in row:
            for v in c:
                state = (state * 1103515245 + 12345) % 2**31
                if v < 254.5:  # leave the white margin clean
                    v += ((state >> 16) / 32768.0 - 0.5) * DITHER
                out.append(min(255, max(0, int(v + 0.5))))
        rows.append(bytes(out))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows):
    """Each row with the Paeth filter (type 4), 3 bytes per pixel."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        out.append(4)
        for i, v in enumerate(row):
            a = row[i - 3] if i >= 3 else 0
            c = prev[i - 3] if i >= 3 else 0
            out.append((v - paeth(a, prev[i], c)) & 0xFF)
        prev = row
    return bytes(out)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(idat, texts):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    body = chunk(b"IHDR", ihdr)
    for key, value in texts:
        body += chunk(b"tEXt", key.encode("latin-1") + b"\0" + value.encode("latin-1"))
    return PNG_SIGNATURE + body + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


TEXTS = [("Software", "make-logo.py"),
         ("Description", "Quenbrook logo: a leaf over a brook on a green tile")]


def build():
    """The first dither seed and compression level that give exactly TARGET_BYTES."""
    pixels = render()
    for seed in range(1, 2000):
        raw = filtered(quantise(pixels, seed))
        for level in (9, 8, 7, 6):
            data = png(zlib.compress(raw, level), TEXTS)
            if len(data) == TARGET_BYTES:
                return data, seed, level
    raise SystemExit("make-logo: no seed reaches %d bytes" % TARGET_BYTES)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "assets", "logo", "quenbrook.png"))
    data, seed, level = build()
    with open(out, "wb") as f:
        f.write(data)
    print("%s: %d bytes (dither seed %d, level %d)" % (out, len(data), seed, level))


if __name__ == "__main__":
    main()
