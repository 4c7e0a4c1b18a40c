#!/usr/bin/env python3
"""Draws the skin images of the desktop program into samples/lab/bitmaps:
button skins (left end, tiled middle, right end, normal and hover), the
rounded-button bitmaps (magenta is their transparent colour), the caption's
close image, radio button, picture-quality markers, thumbnail marks, the
main frame's gradient, the splash picture, the effect preview backdrop, and
the photo editor's tool images, slider knob, group separator and placeholder,
and the product views' slider knobs and picture-moving arrows.

Only the Python standard library is used; run it after changing a drawing
and commit the results."""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "samples", "lab", "bitmaps"))


# ---- file writers -----------------------------------------------------------

def write_png(name, width, height, pixel):
    """8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(clamp_px(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    save(name, data)


def write_bmp(name, width, height, pixel):
    """24-bit bottom-up BMP; pixel(x, y) gives (r, g, b)."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = clamp_px(pixel(x, y))[:3]
            row.extend((b, g, r))
        row.extend(b"\0" * (stride - len(row)))
        pixels.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    save(name, header + info + bytes(pixels))


def write_gray_jpeg(name, width, height, block_value):
    """Baseline grayscale JPEG whose 8x8 blocks are flat: block_value(bx, by)
    gives the block's grey level. Flat blocks need only DC coefficients, so
    the encoder stays tiny (quantiser 1, one-symbol AC table for end-of-block)."""
    assert width % 8 == 0 and height % 8 == 0
    # Standard luminance DC table (categories 0..11).
    dc_bits = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
    dc_vals = list(range(12))
    codes, code, k = {}, 0, 0
    for length, count in enumerate(dc_bits, start=1):
        for _ in range(count):
            codes[dc_vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1

    out = bytearray()
    acc, nbits = 0, 0

    def put(value, length):
        nonlocal acc, nbits
        for i in range(length - 1, -1, -1):
            acc = (acc << 1) | ((value >> i) & 1)
            nbits += 1
            if nbits == 8:
                out.append(acc)
                if acc == 0xFF:
                    out.append(0)
                acc, nbits = 0, 0

    previous = 0
    for by in range(height // 8):
        for bx in range(width // 8):
            dc = 8 * (block_value(bx, by) - 128)
            diff = dc - previous
            previous = dc
            size = 0 if diff == 0 else abs(diff).bit_length()
            put(*codes[size])
            if size:
                put(diff if diff > 0 else diff + (1 << size) - 1, size)
            put(0, 1)  # end of block
    if nbits:
        put((1 << (8 - nbits)) - 1, 8 - nbits)

    def segment(marker, payload):
        return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload

    data = b"\xFF\xD8"
    data += segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    data += segment(0xDB, b"\0" + b"\x01" * 64)
    data += segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    data += segment(0xC4, b"\x00" + bytes(dc_bits) + bytes(dc_vals))
    data += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    data += segment(0xDA, b"\x01\x01\x00\x00\x3F\x00")
    data += bytes(out) + b"\xFF\xD9"
    save(name, data)


def save(name, data):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def clamp_px(p):
    return tuple(max(0, min(255, int(round(c)))) for c in p)


# ---- drawing helpers --------------------------------------------------------

def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def lighter(c, amount):
    return mix(c, (255, 255, 255), amount)


def darker(c, amount):
    return mix(c, (0, 0, 0), amount)


def coverage(inside, x, y, samples=4):
    """Share of the pixel (x, y) for which inside(px, py) holds."""
    hits = 0
    for j in range(samples):
        for i in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def in_round_rect(px, py, left, top, right, bottom, radius):
    if px < left or px > right or py < top or py > bottom:
        return False
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def in_triangle(px, py, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])

    p = (px, py)
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def over(base, colour, alpha):
    """colour with alpha (0..1) over an RGBA base."""
    ba = base[3] / 255.0
    out_a = alpha + ba * (1 - alpha)
    if out_a <= 0:
        return (0, 0, 0, 0)
    rgb = [(colour[i] * alpha + base[i] * ba * (1 - alpha)) / out_a for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], out_a * 255)


# ---- button skins -------------------------------------------------------------

HEIGHT = 26
END_WIDTH = 12
MIDDLE_WIDTH = 4

BLUE = (52, 101, 164)
BLUEGRAY = (104, 121, 148)
GREEN = (78, 154, 6)
LIGHTGRAY = (226, 224, 234)

# stem: (base colour, rounded ends, glyph on the left end, glyph on the right end)
SKINS = {
    "lightgrayrect": (LIGHTGRAY, False, None, None),
    "bluerect": (BLUE, False, None, None),
    "bluearrowdownrect": (BLUE, False, None, "down"),
    "bluearrowdownrounded": (BLUE, True, None, "down"),
    "lightgrayrounded": (LIGHTGRAY, True, None, None),
    "blueback": (BLUE, False, "back", None),
    "bluegrayback": (BLUEGRAY, False, "back", None),
    "bluecontinue": (BLUE, False, None, "continue"),
    "greencontinue": (GREEN, False, None, "continue"),
    "green": (GREEN, False, None, None),
    "bluegray": (BLUEGRAY, False, None, None),
    "blue": (BLUE, False, None, None),
    "addphoto": (BLUE, False, "plus", None),
}
# Skins drawn without hover images: the buttons then keep the normal look.
NO_HOVER = {"addphoto"}


def glyph_inside(kind, px, py, x0, width):
    """The small white sign drawn on an end, in end coordinates."""
    cy = HEIGHT / 2
    cx = x0 + width / 2
    if kind == "down":
        return in_triangle(px, py, (cx - 4, cy - 2), (cx + 4, cy - 2), (cx, cy + 3))
    if kind == "continue":
        return in_triangle(px, py, (cx - 2, cy - 4.5), (cx - 2, cy + 4.5), (cx + 3, cy))
    if kind == "back":
        return in_triangle(px, py, (cx + 2, cy - 4.5), (cx + 2, cy + 4.5), (cx - 3, cy))
    if kind == "plus":
        return (abs(px - cx) <= 1 and abs(py - cy) <= 4.5) or (abs(py - cy) <= 1 and abs(px - cx) <= 4.5)
    return False


def button_pixel(base, rounded, hover, glyph, side, width):
    """A pixel function of one piece; side is 'left', 'middle' or 'right'.
    The pieces are cut from one virtual button 2 * END_WIDTH + MIDDLE_WIDTH wide."""
    top = lighter(base, 0.35 if hover else 0.22)
    bottom = darker(base, 0.08 if hover else 0.18)
    border = darker(base, 0.35)
    radius = HEIGHT / 2 - 1 if rounded else 4
    total = 2 * END_WIDTH + MIDDLE_WIDTH
    offset = {"left": 0, "middle": END_WIDTH, "right": END_WIDTH + MIDDLE_WIDTH}[side]

    def pixel(x, y):
        vx = x + offset
        body = coverage(lambda px, py: in_round_rect(px, py, 0, 0, total, HEIGHT, radius), vx, y)
        inner = coverage(lambda px, py: in_round_rect(px, py, 1, 1, total - 1, HEIGHT - 1, radius - 1), vx, y)
        fill = mix(top, bottom, y / (HEIGHT - 1))
        if y == 1:
            fill = lighter(fill, 0.3)
        colour = (0, 0, 0, 0)
        colour = over(colour, border, body)
        colour = over(colour, fill, inner)
        if glyph:
            g = coverage(lambda px, py: glyph_inside(glyph, px, py, 0, width), x, y)
            if g:
                colour = over(colour, (255, 255, 255), g * 0.95)
        return colour

    return pixel


def make_button_skins():
    for stem, (base, rounded, left_glyph, right_glyph) in SKINS.items():
        for hover in (False, True):
            if hover and stem in NO_HOVER:
                continue
            suffix = "_hover" if hover else ""
            for side, width, glyph in (("left", END_WIDTH, left_glyph),
                                       ("middle", MIDDLE_WIDTH, None),
                                       ("right", END_WIDTH, right_glyph)):
                write_png("button_%s_%s%s.png" % (stem, side, suffix), width, HEIGHT,
                          button_pixel(base, rounded, hover, glyph, side, width))


# ---- rounded button bitmaps (magenta = transparent) ---------------------------

MAGENTA = (255, 0, 255)
ROUNDED_HEIGHT = 22
ROUNDED_END = 11

ROUNDED_SETS = {
    # set: (top colour, bottom colour, border)
    "nr": ((250, 250, 252), (214, 217, 226), (150, 156, 172)),   # normal
    "np": ((200, 204, 216), (236, 238, 244), (120, 126, 144)),   # pressed
    "dr": ((120, 164, 222), (52, 101, 164), (32, 74, 135)),      # default
    "dp": ((52, 101, 164), (110, 150, 210), (32, 74, 135)),      # default pressed
    "gr": ((236, 236, 236), (222, 222, 222), (190, 190, 190)),   # disabled
}


def rounded_pixel(colours, side):
    top, bottom, border = colours
    r = ROUNDED_HEIGHT / 2

    def pixel(x, y):
        fill = mix(top, bottom, y / (ROUNDED_HEIGHT - 1))
        if side == "m":
            return border if y in (0, ROUNDED_HEIGHT - 1) else fill
        cx = r if side == "l" else ROUNDED_END - r
        px = x + 0.5
        dx = (px - cx) if (side == "l" and px < cx) or (side == "r" and px > cx) else 0
        d = math.hypot(dx, y + 0.5 - r)
        if d > r:
            return MAGENTA
        if d > r - 1.2:
            return border
        return fill

    return pixel


def make_rounded_bitmaps():
    for name, colours in ROUNDED_SETS.items():
        write_bmp("l%s.bmp" % name, ROUNDED_END, ROUNDED_HEIGHT, rounded_pixel(colours, "l"))
        write_bmp("m%s.bmp" % name, 4, ROUNDED_HEIGHT, rounded_pixel(colours, "m"))
        write_bmp("r%s.bmp" % name, ROUNDED_END, ROUNDED_HEIGHT, rounded_pixel(colours, "r"))


# ---- small images ---------------------------------------------------------------

def disc(size, fill, ring=None, ring_width=1.2, dot=None, dot_radius=0):
    c = size / 2
    r = size / 2 - 0.5

    def pixel(x, y):
        colour = (0, 0, 0, 0)
        a = coverage(lambda px, py: math.hypot(px - c, py - c) <= r, x, y)
        colour = over(colour, ring or fill, a)
        if ring:
            a = coverage(lambda px, py: math.hypot(px - c, py - c) <= r - ring_width, x, y)
            colour = over(colour, fill, a)
        if dot:
            a = coverage(lambda px, py: math.hypot(px - c, py - c) <= dot_radius, x, y)
            colour = over(colour, dot, a)
        return colour

    return pixel


def close_pixel(x, y, size=16):
    c = size / 2

    def cross(px, py):
        u, v = px - c, py - c
        return abs(u - v) <= 1.1 * math.sqrt(2) and abs(u + v) <= 9 or \
            abs(u + v) <= 1.1 * math.sqrt(2) and abs(u - v) <= 9

    colour = disc(size, (196, 64, 56), ring=(140, 40, 36))(x, y)
    a = coverage(lambda px, py: cross(px, py) and math.hypot(px - c, py - c) <= 4.6, x, y)
    return over(colour, (255, 255, 255), a)


def marked_pixel(x, y, size=20):
    colour = disc(size, (78, 154, 6), ring=(255, 255, 255), ring_width=1.5)(x, y)

    def tick(px, py):
        # two strokes of a check mark
        def near(p, a, b, w):
            ax, ay = a
            bx, by = b
            t = max(0, min(1, ((p[0] - ax) * (bx - ax) + (p[1] - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
            return math.hypot(p[0] - (ax + t * (bx - ax)), p[1] - (ay + t * (by - ay))) <= w

        p = (px, py)
        return near(p, (5.5, 10.5), (8.5, 13.5), 1.3) or near(p, (8.5, 13.5), (14.5, 6.5), 1.3)

    return over(colour, (255, 255, 255), coverage(tick, x, y))


def dropshadow_pixel(x, y, size=16):
    # a soft corner: darker towards the top-left, fading out
    d = math.hypot(x + 0.5, y + 0.5) / (size * math.sqrt(2))
    return (0, 0, 0, 60 * max(0.0, 1 - d))


def gradient_pixel(x, y, height=64):
    return mix((223, 227, 236, 255), (176, 186, 204, 255), y / (height - 1))


def splash_pixel(x, y, width=400, height=240):
    colour = mix((52, 101, 164, 255), (32, 74, 135, 255), y / (height - 1))
    # a picture-frame motif: three overlapping light rectangles
    for i, (fx, fy) in enumerate(((120, 60), (150, 85), (180, 110))):
        inside = fx <= x < fx + 100 and fy <= y < fy + 70
        edge = inside and (x < fx + 4 or x >= fx + 96 or y < fy + 4 or y >= fy + 66)
        if edge:
            colour = (250, 250, 252, 255)
        elif inside:
            colour = mix(colour, (255, 255, 255, 255), 0.12 + 0.08 * i)
    return colour


def make_small_images():
    write_png("close.png", 16, 16, close_pixel)
    write_png("unchecked.png", 16, 16, disc(16, (255, 255, 255), ring=(122, 118, 153)))
    write_png("checked.png", 16, 16, disc(16, (255, 255, 255), ring=(52, 101, 164),
                                          dot=(52, 101, 164), dot_radius=4))
    write_png("good.png", 16, 16, disc(16, (78, 154, 6), ring=(255, 255, 255)))
    write_png("medium.png", 16, 16, disc(16, (237, 212, 0), ring=(255, 255, 255)))
    write_png("bad.png", 16, 16, disc(16, (204, 0, 0), ring=(255, 255, 255)))
    write_png("marked.png", 20, 20, marked_pixel)
    write_png("dropshadow.png", 16, 16, dropshadow_pixel)
    write_png("mainframegradient.png", 10, 64, gradient_pixel)
    write_png("splash.png", 400, 240, splash_pixel)
    # the help button of the new-product dialog: a blue disc with a white dot
    write_png("help.png", 20, 20, disc(20, (52, 101, 164), ring=(255, 255, 255), dot=(255, 255, 255), dot_radius=2.5))
    # checkerboard behind effect previews
    write_gray_jpeg("effectbackground.jpg", 128, 128, lambda bx, by: 255 if (bx + by) % 2 == 0 else 204)


# ---- photo editor images -------------------------------------------------------

TOOL = 32
INK = (52, 101, 164)


def near_segment(p, a, b, w):
    ax, ay = a
    bx, by = b
    length2 = (bx - ax) ** 2 + (by - ay) ** 2
    t = max(0, min(1, ((p[0] - ax) * (bx - ax) + (p[1] - ay) * (by - ay)) / length2))
    return math.hypot(p[0] - (ax + t * (bx - ax)), p[1] - (ay + t * (by - ay))) <= w


def turn_left_pixel(x, y):
    """A three-quarter circle turning counter-clockwise, its arrow head at the top."""
    c = (16, 17)

    def ring(px, py):
        d = math.hypot(px - c[0], py - c[1])
        angle = math.degrees(math.atan2(c[1] - py, px - c[0])) % 360
        return 7.5 <= d <= 10.5 and not (20 <= angle <= 90)

    head = lambda px, py: in_triangle(px, py, (16, 1.5), (16, 13.5), (9.5, 7.5))
    return over((0, 0, 0, 0), INK, coverage(lambda px, py: ring(px, py) or head(px, py), x, y))


def turn_right_pixel(x, y):
    return turn_left_pixel(TOOL - 1 - x, y)


def crop_pixel(x, y):
    def corners(px, py):
        first = (5 <= px <= 8 and 2 <= py <= 24) or (5 <= px <= 26 and 21 <= py <= 24)
        second = (23 <= px <= 26 and 7 <= py <= 30) or (2 <= px <= 26 and 7 <= py <= 10)
        return first or second
    return over((0, 0, 0, 0), INK, coverage(corners, x, y))


def star(px, py, cx, cy, r):
    u, v = abs(px - cx), abs(py - cy)
    return u * v <= r * 0.6 and u <= r and v <= r


def autofix_pixel(x, y):
    colour = over((0, 0, 0, 0), INK, coverage(lambda px, py: near_segment((px, py), (5, 27), (19, 13), 2.0), x, y))
    colour = over(colour, (237, 180, 0), coverage(lambda px, py: star(px, py, 23, 9, 7), x, y))
    return over(colour, (237, 180, 0), coverage(lambda px, py: star(px, py, 9, 8, 4), x, y))


def redeye_pixel(x, y):
    def eye(px, py):
        return ((px - 16) / 14.5) ** 2 + ((py - 16) / 8.5) ** 2 <= 1
    colour = over((0, 0, 0, 0), INK, coverage(eye, x, y))
    colour = over(colour, (255, 255, 255), coverage(
        lambda px, py: ((px - 16) / 12.5) ** 2 + ((py - 16) / 6.8) ** 2 <= 1, x, y))
    colour = over(colour, (204, 0, 0), coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 6, x, y))
    return over(colour, (90, 0, 0), coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 2.5, x, y))


def bw_pixel(x, y):
    colour = over((0, 0, 0, 0), (40, 40, 40), coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 13, x, y))
    return over(colour, (250, 250, 250), coverage(
        lambda px, py: math.hypot(px - 16, py - 16) <= 11.5 and px > 16, x, y))


def sepia_pixel(x, y):
    fill = mix((232, 205, 160), (120, 78, 40), y / (TOOL - 1))
    colour = over((0, 0, 0, 0), (96, 62, 30), coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 13, x, y))
    return over(colour, fill, coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 11.5, x, y))


def brightness_pixel(x, y):
    def rays(px, py):
        for k in range(8):
            a = k * math.pi / 4
            if near_segment((px, py), (16 + 10 * math.cos(a), 16 + 10 * math.sin(a)),
                            (16 + 14 * math.cos(a), 16 + 14 * math.sin(a)), 1.3):
                return True
        return False
    colour = over((0, 0, 0, 0), (237, 180, 0), coverage(rays, x, y))
    return over(colour, (237, 180, 0), coverage(lambda px, py: math.hypot(px - 16, py - 16) <= 7.5, x, y))


def knob_pixel(x, y, width=14, height=22):
    fill = mix((120, 164, 222), (32, 74, 135), y / (height - 1))
    body = coverage(lambda px, py: in_round_rect(px, py, 0, 0, width, height, 5), x, y)
    inner = coverage(lambda px, py: in_round_rect(px, py, 1, 1, width - 1, height - 1, 4), x, y)
    return over(over((0, 0, 0, 0), (32, 74, 135), body), fill, inner)


def separator_pixel(x, y, height=50):
    fade = min(1.0, min(y, height - 1 - y) / 8)
    return (150, 160, 178, 255 * fade) if x == 0 else (255, 255, 255, 255 * fade)


def empty_pixel(x, y, width=400, height=300):
    """The editor's placeholder: a pale card with a picture glyph."""
    colour = (236, 239, 244, 255)
    frame = 150 <= x < 250 and 105 <= y < 185
    inner = 154 <= x < 246 and 109 <= y < 181
    if frame and not inner:
        return (176, 186, 204, 255)
    if inner:
        if math.hypot(x - 222, y - 127) <= 8:
            return (176, 186, 204, 255)
        if y >= 150 + abs(x - 185) * 0.9:   # a hill
            return (176, 186, 204, 255)
    return colour


def make_photo_editor_images():
    for name, pixel in (("rotateccw.png", turn_left_pixel), ("rotatecw.png", turn_right_pixel),
                        ("crop.png", crop_pixel), ("autofix.png", autofix_pixel), ("redeye.png", redeye_pixel),
                        ("bw.png", bw_pixel), ("sepia.png", sepia_pixel), ("brightness.png", brightness_pixel)):
        write_png(name, TOOL, TOOL, pixel)
    write_png("slider_blue_knob.png", 14, 22, knob_pixel)
    write_png("vertical_separator.png", 2, 50, separator_pixel)
    write_png("empty.png", 400, 300, empty_pixel)


def arrow_button_pixel(left, fill, width=28, height=28):
    """A rounded dark-blue square with a white arrow pointing left or right."""
    def pixel(x, y):
        cx, cy = x + 0.5 - width / 2, y + 0.5 - height / 2
        r = 6
        qx, qy = max(abs(cx) - (width / 2 - r), 0), max(abs(cy) - (height / 2 - r), 0)
        if qx * qx + qy * qy > r * r:
            return (0, 0, 0, 0)
        ax = -cx if left else cx
        if -5 <= ax <= 5 and abs(cy) <= (5 - ax) * 0.9 + 0.5 and ax >= -5:
            return (255, 255, 255, 255)
        return fill
    return pixel


def make_spread_images():
    """The spread container's page buttons (normal, "1" pressed, "2" hover)
    and the dot the editor marks positions with."""
    for side, left in (("left", True), ("right", False)):
        name = "darkblue%s.png" % side
        write_png(name, 28, 28, arrow_button_pixel(left, (32, 74, 135, 255)))
        write_png("1" + name, 28, 28, arrow_button_pixel(left, (16, 42, 86, 255)))
        write_png("2" + name, 28, 28, arrow_button_pixel(left, (52, 101, 164, 255)))
    write_png("markerdot.png", 9, 9, disc(9, (204, 0, 0), ring=(255, 255, 255)))


MAGENTA = (255, 0, 255)


def media_pixel(kind, state, size=24):
    """The slide show's buttons on magenta (transparent): back, pause, play,
    forward; state 0 normal, 1 pressed (darker), 2 hover (lighter)."""
    base = (52, 101, 164)
    colour = darker(base, 40) if state == 1 else lighter(base, 40) if state == 2 else base

    def inside(px, py):
        c = size / 2
        if kind == "play":
            return in_triangle(px, py, (c - 5, c - 7), (c - 5, c + 7), (c + 7, c))
        if kind == "pause":
            return (c - 6 <= px <= c - 2 or c + 2 <= px <= c + 6) and c - 7 <= py <= c + 7
        if kind == "forward":
            return (in_triangle(px, py, (c - 8, c - 7), (c - 8, c + 7), (c, c))
                    or in_triangle(px, py, (c, c - 7), (c, c + 7), (c + 8, c)))
        return (in_triangle(px, py, (c + 8, c - 7), (c + 8, c + 7), (c, c))
                or in_triangle(px, py, (c, c - 7), (c, c + 7), (c - 8, c)))

    def pixel(x, y):
        return colour if inside(x + 0.5, y + 0.5) else MAGENTA
    return pixel


def folder_button_pixel(kind, size=24):
    """The open dialog's view, up and back buttons on magenta."""
    ink = (52, 101, 164)

    def pixel(x, y):
        px, py, c = x + 0.5, y + 0.5, size / 2
        if kind == "view":
            on = 4 <= px <= 20 and any(r <= py <= r + 2 for r in (5, 10.5, 16))
        elif kind == "up":
            on = in_triangle(px, py, (c, 3), (c - 8, 12), (c + 8, 12)) or (c - 2.5 <= px <= c + 2.5 and 11 <= py <= 21)
        else:
            on = in_triangle(px, py, (3, c), (12, c - 8), (12, c + 8)) or (11 <= px <= 21 and c - 2.5 <= py <= c + 2.5)
        return ink if on else MAGENTA
    return pixel


def thumb_size_pixel(side):
    """A small or large picture card beside the selection's size slider."""
    def pixel(x, y):
        if x == 0 or y == 0 or x == side - 1 or y == side - 1:
            return (90, 110, 140, 255)
        return (255, 255, 255, 255) if y < side * 0.55 else (140, 180, 120, 255)
    return pixel


def green_knob_pixel(x, y, width=14, height=22):
    fill = mix((150, 210, 110), (60, 130, 30), y / (height - 1))
    body = coverage(lambda px, py: in_round_rect(px, py, 0, 0, width, height, 5), x, y)
    inner = coverage(lambda px, py: in_round_rect(px, py, 1, 1, width - 1, height - 1, 4), x, y)
    return over(over((0, 0, 0, 0), (60, 130, 30), body), fill, inner)


def make_photo_browsing_images():
    for kind in ("back", "pause", "play", "forward"):
        for state, prefix in ((0, ""), (1, "1"), (2, "2")):
            write_bmp("%s%s.bmp" % (prefix, kind), 24, 24, media_pixel(kind, state))
    for kind in ("view", "up", "back"):
        write_bmp("getpictures_%s.bmp" % kind, 24, 24, folder_button_pixel(kind))
    write_png("small_thumb.png", 12, 12, thumb_size_pixel(12))
    write_png("large_thumb.png", 20, 20, thumb_size_pixel(20))
    write_png("slider_green_knob.png", 14, 22, green_knob_pixel)


def arrow_pixel(direction, fill, size=24):
    """A rounded square with a white arrow pointing left, right, up or down."""
    turn = {"left": lambda x, y: (-x, y), "right": lambda x, y: (x, y),
            "up": lambda x, y: (-y, x), "down": lambda x, y: (y, x)}[direction]

    def pixel(x, y):
        cx, cy = x + 0.5 - size / 2, y + 0.5 - size / 2
        r = 5
        qx, qy = max(abs(cx) - (size / 2 - r), 0), max(abs(cy) - (size / 2 - r), 0)
        if qx * qx + qy * qy > r * r:
            return (0, 0, 0, 0)
        ax, ay = turn(cx, cy)
        if -4 <= ax <= 4 and abs(ay) <= (4 - ax) * 0.9 + 0.5:
            return (255, 255, 255, 255)
        return fill
    return pixel


def make_product_view_images():
    """The product views' slider knobs and the buttons that move a picture
    inside its frame."""
    write_png("slider_green_knob.png", 16, 16, disc(16, (78, 154, 6), ring=(255, 255, 255)))
    write_png("slider_blue_knob.png", 16, 16, disc(16, (52, 101, 164), ring=(255, 255, 255)))
    for direction in ("left", "right", "up", "down"):
        write_png("%s.png" % direction, 24, 24, arrow_pixel(direction, (32, 74, 135, 255)))


def main():
    make_button_skins()
    make_rounded_bitmaps()
    make_small_images()
    make_photo_editor_images()
    make_spread_images()
    make_photo_browsing_images()
    make_product_view_images()
    print("skin images written to", OUT)


if __name__ == "__main__":
    sys.exit(main())
