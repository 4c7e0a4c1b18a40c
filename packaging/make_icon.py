#!/usr/bin/env python3
"""Draws Framewright's menu icon into packaging/icons/: a blue tile holding a
white-framed picture of a hill under the sun, at the sizes the package
installs. Only the Python standard library is used; run it after changing
the drawing and commit the results."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "icons")
SIZES = (48, 128)


def write_png(path, size, pixel):
    """8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a) in 0..255."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(max(0, min(255, int(round(c)))) for c in pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def in_round_rect(px, py, left, top, right, bottom, radius):
    if px < left or px > right or py < top or py > bottom:
        return False
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


# The drawing on a unit square (0..1): each layer is (inside(u, v), colour(u, v)).
TILE_TOP, TILE_BOTTOM = (74, 128, 196), (32, 74, 135)
FRAME = (250, 250, 252)
SKY_TOP, SKY_BOTTOM = (150, 200, 240), (214, 234, 250)
SUN = (252, 196, 64)
HILL_NEAR, HILL_FAR = (78, 154, 6), (115, 185, 60)


def layers():
    yield (lambda u, v: in_round_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.18),
           lambda u, v: mix(TILE_TOP, TILE_BOTTOM, v))
    yield (lambda u, v: in_round_rect(u, v, 0.16, 0.20, 0.84, 0.80, 0.03), lambda u, v: FRAME)
    yield (lambda u, v: 0.22 <= u <= 0.78 and 0.26 <= v <= 0.74,
           lambda u, v: mix(SKY_TOP, SKY_BOTTOM, (v - 0.26) / 0.48))
    yield (lambda u, v: (u - 0.64) ** 2 + (v - 0.38) ** 2 <= 0.07 ** 2, lambda u, v: SUN)
    yield (lambda u, v: 0.22 <= u <= 0.78 and v <= 0.74 and v >= 0.58 + 0.5 * (u - 0.62) ** 2 * 4,
           lambda u, v: HILL_FAR)
    yield (lambda u, v: 0.22 <= u <= 0.78 and v <= 0.74 and v >= 0.50 + 1.6 * (u - 0.36) ** 2,
           lambda u, v: HILL_NEAR)


def icon_pixel(size, samples=4):
    drawing = list(layers())

    def pixel(x, y):
        # Each pixel averages a few samples, so edges are smooth at every size.
        acc = [0.0, 0.0, 0.0, 0.0]
        for j in range(samples):
            for i in range(samples):
                u = (x + (i + 0.5) / samples) / size
                v = (y + (j + 0.5) / samples) / size
                colour, alpha = (0, 0, 0), 0.0
                for inside, paint in drawing:
                    if inside(u, v):
                        colour, alpha = paint(u, v), 1.0
                for k in range(3):
                    acc[k] += colour[k] * alpha
                acc[3] += alpha
        n = samples * samples
        if acc[3] == 0:
            return (0, 0, 0, 0)
        return (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], 255 * acc[3] / n)

    return pixel


def main():
    os.makedirs(OUT, exist_ok=True)
    for size in SIZES:
        write_png(os.path.join(OUT, "framewright-%d.png" % size), size, icon_pixel(size))


if __name__ == "__main__":
    main()
