#!/usr/bin/env python3
"""Draws the sample lab's content pictures (small PNGs) and writes their sizes
into products.ini, effects.ini and symbols.ini.

Run it from anywhere after changing a picture; the results are committed.
Only the Python standard library is used."""

import math
import os
import re
import struct
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FILE_TIME = "20240601120000"   # the time every picture carries in the catalogue


def png(path, width, height, pixel, alpha=False):
    """Writes an 8-bit RGB or RGBA PNG; pixel(x, y) gives (r, g, b[, a])."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            p = pixel(x, y)
            rows.extend(p[:4] if alpha else p[:3])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    stamp = time.mktime(time.strptime(FILE_TIME, "%Y%m%d%H%M%S"))
    os.utime(path, (stamp, stamp))


def gradient(c1, c2, vertical=True):
    def pixel(x, y, w=None):
        t = (y if vertical else x) / 63.0
        t = min(t, 1.0)
        return tuple(int(a + (b - a) * t) for a, b in zip(c1, c2))
    return pixel


def flat(c):
    return lambda x, y: c


def label_card(base, accent, w, h):
    """A product picture: a coloured card with a darker band."""
    def pixel(x, y):
        if h * 0.65 < y < h * 0.8:
            return accent
        return base
    return pixel


def heart(colour, size):
    def pixel(x, y):
        u = (x - size / 2) / (size / 2.4)
        v = (size / 2.2 - y) / (size / 2.4)
        inside = (u * u + v * v - 1) ** 3 - u * u * v * v * v <= 0
        return colour + ((255,) if inside else (0,))
    return pixel


def sun(size):
    c = size / 2

    def pixel(x, y):
        r = math.hypot(x - c, y - c)
        angle = math.atan2(y - c, x - c)
        ray = r < c * (0.75 + 0.2 * math.cos(angle * 12))
        if r < c * 0.5:
            return (255, 200, 0, 255)
        return (255, 160, 0, 255) if ray else (0, 0, 0, 0)
    return pixel


def star(size):
    c = size / 2

    def pixel(x, y):
        r = math.hypot(x - c, y - c)
        angle = math.atan2(y - c, x - c)
        limit = c * (0.55 + 0.4 * abs(math.cos(angle * 2.5)))
        return (250, 230, 90, 255) if r < limit else (0, 0, 0, 0)
    return pixel


def ellipse_mask(w, h):
    """Opaque inside the ellipse, transparent outside (the corners)."""
    def pixel(x, y):
        u = (x + 0.5 - w / 2) / (w / 2)
        v = (y + 0.5 - h / 2) / (h / 2)
        return (255, 255, 255, 255 if u * u + v * v <= 1 else 0)
    return pixel


def soft_mask(w, h, edge):
    def pixel(x, y):
        d = min(x, y, w - 1 - x, h - 1 - y)
        return (0, 0, 0, min(255, int(255 * d / edge)))
    return pixel


def frame(w, h, border, colour):
    """Opaque border, fully transparent inside."""
    def pixel(x, y):
        if min(x, y, w - 1 - x, h - 1 - y) < border:
            return colour + (255,)
        return (0, 0, 0, 0)
    return pixel


def fold_shade(w, h, centre, half_width, strongest):
    """A translucent shadow along a fold (a column at centre), strongest on
    it and gone half_width pixels away; the rest of the picture is clear."""
    def pixel(x, y):
        d = abs(x + 0.5 - centre)
        if d >= half_width:
            return (0, 0, 0, 0)
        return (40, 40, 40, int(strongest * (1 - d / half_width)))
    return pixel


def vignette(w, h):
    def pixel(x, y):
        u = (x - w / 2) / (w / 2)
        v = (y - h / 2) / (h / 2)
        return (60, 40, 20, max(0, min(255, int(255 * (u * u + v * v - 0.6)))))
    return pixel


def window_mask(w, h):
    """A mask background: a coloured page with a transparent window the
    photos show through."""
    def pixel(x, y):
        inside = w * 0.15 <= x < w * 0.85 and h * 0.12 <= y < h * 0.6
        return (0, 0, 0, 0) if inside else (110, 40, 60, 255)
    return pixel


def product_photo(w, h, left, top, right, bottom, body, page):
    """A product on a table: the work area (inside the offsets) in the page
    colour, the rest the product's body."""
    def pixel(x, y):
        if left <= x < w - right and top <= y < h - bottom:
            return page
        return body
    return pixel


# Digits of the dated pages, three pixels wide and five high.
DIGITS = {
    "0": ("111", "101", "101", "101", "111"), "1": ("010", "110", "010", "010", "111"),
    "2": ("111", "001", "111", "100", "111"), "3": ("111", "001", "011", "001", "111"),
    "4": ("101", "101", "111", "001", "001"), "5": ("111", "100", "111", "001", "111"),
    "6": ("111", "100", "111", "101", "111"), "7": ("111", "001", "010", "010", "010"),
    "8": ("111", "101", "111", "101", "111"), "9": ("111", "101", "111", "001", "111"),
}


# Picture pixels a dated page's design pixel takes: the designer shows a
# page several times the design's size, and the day numbers stay sharp.
DATED_SCALE = 4


def dated_page(w, h, c1, c2, days, sunday, scale=1):
    """A dated page: the gradient of its family with the day numbers of its
    week in a band along the bottom, the Sunday (index `sunday`) in red;
    w x h design pixels, each drawn scale x scale."""
    base = gradient(c1, c2)
    ink = {}
    column = w / len(days)
    for i, day in enumerate(days):
        text = str(day)
        x0 = int(column * i + (column - (4 * len(text) - 1)) / 2)
        y0 = h - 7
        colour = (190, 30, 30) if i == sunday else (60, 70, 90)
        for n, ch in enumerate(text):
            for row, bits in enumerate(DIGITS[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        ink[(x0 + 4 * n + col, y0 + row)] = colour

    def pixel(x, y):
        return ink.get((x // scale, y // scale)) or base(x / scale, y / scale)
    return pixel


# The last year of the dated pages. A lab publishes its dated backgrounds
# ahead; a new planner may start in any month up to a year before the end.
LAST_DATED_YEAR = 2036


def iso_weeks(first, last):
    import datetime
    day = first
    while day <= last:
        year, week, _ = day.isocalendar()
        yield "%04d%02d" % (year, week)
        day += datetime.timedelta(days=7)


def dated_blocks():
    """Week keys and years of the dated pages, in blocks that keep the record
    ids of earlier blocks when a later one grows: 2010 with the week 53 of
    2009 before it, 2026 (which ends in a week 53) into 2027, then on to the
    end of LAST_DATED_YEAR. Year pages run three years past the last weeks,
    as the second year spread of a late start shows them."""
    import datetime
    yield (list(iso_weeks(datetime.date(2009, 12, 28), datetime.date(2011, 1, 2))) +
           list(iso_weeks(datetime.date(2025, 12, 29), datetime.date(2027, 12, 26))),
           list(range(2010, 2014)) + list(range(2026, 2031)))
    yield (list(iso_weeks(datetime.date(2027, 12, 27), datetime.date(LAST_DATED_YEAR, 12, 31))),
           list(range(2031, LAST_DATED_YEAR + 4)))


# The dated background records of each dated product type: the markers that
# hold them in products.ini, the first record id, the pages of a week (name
# suffix, picture family, the week's days it shows), the picture of a year
# page and the themes that have year pages.
DATED_TYPES = (
    ("dated backgrounds", 100, (("1", "bg_agenda_left", 0, 4), ("2", "bg_agenda_right", 4, 3)),
     "bg_agenda_year.png", (1, 2)),
    ("dated calendar backgrounds", 5000, (("1", "bg_calendar_week", 0, 7),), "bg_calendar_year.png", (1,)),
)

# Picture families of the dated pages: size and gradient.
DATED_FAMILIES = {
    "bg_agenda_left": (64, 90, (250, 248, 240), (235, 230, 215)),
    "bg_agenda_right": (64, 90, (240, 246, 250), (215, 228, 238)),
    "bg_calendar_week": (90, 64, (252, 250, 244), (238, 232, 220)),
}


def week_days(key):
    """The day numbers of an ISO week key, Monday first."""
    import datetime
    monday = datetime.date.fromisocalendar(int(key[:4]), int(key[4:]), 1)
    return [(monday + datetime.timedelta(days=i)).day for i in range(7)]


def dated_picture(family, days):
    """The file name of a family's page showing these days: weeks with the
    same days share it."""
    return "%s_%s.png" % (family, "-".join("%d" % d for d in days))


def write_dated_backgrounds(ini, folder):
    """Rewrites the dated background records between their markers and draws
    the pictures they name (old ones are removed)."""
    with open(ini, encoding="utf-8") as f:
        text = f.read()
    pictures = set()
    for marker, number, pages, year_picture, themes in DATED_TYPES:
        records = []
        for weeks, years in dated_blocks():
            for key in weeks:
                for page, family, first, count in pages:
                    number += 1
                    days = week_days(key)[first:first + count]
                    records.append((number, key + "-" + page, 1, dated_picture(family, days)))
                    pictures.add((family, tuple(days), first + count == 7))
            for theme in themes:
                for year in years:
                    number += 1
                    records.append((number, "%04d" % year, theme, year_picture))
        lines = ["    <background><id>%d</id><name>%s</name><theme>%d</theme><type>1</type><position>%d</position>"
                 "<filename>%s</filename><filename_filesize>0</filename_filesize>"
                 "<filename_filetime>20240601120000</filename_filetime></background>\n" % (n, name, theme, n, picture)
                 for n, name, theme, picture in records]
        start = "    <!-- %s: make_pictures.py -->\n" % marker
        end = "    <!-- end of %s -->" % marker
        a = text.index(start) + len(start)
        b = text.index(end, a)
        text = text[:a] + "".join(lines) + text[b:]
    with open(ini, "w", encoding="utf-8") as f:
        f.write(text)
    for name in os.listdir(folder):
        if any(name.startswith(family + "_") for family in DATED_FAMILIES):
            os.remove(os.path.join(folder, name))
    for family, days, has_sunday in sorted(pictures):
        w, h, c1, c2 = DATED_FAMILIES[family]
        name = dated_picture(family, days)
        # The designer draws backgrounds from their thumbnails: the days show there too.
        page = dated_page(w, h, c1, c2, days, len(days) - 1 if has_sunday else -1, DATED_SCALE)
        png(os.path.join(folder, name), w * DATED_SCALE, h * DATED_SCALE, page)
        png(os.path.join(folder, name + "_thbm.png"), w * DATED_SCALE, h * DATED_SCALE, page)


def main():
    d = lambda *p: os.path.join(HERE, *p)
    # Product type pictures.
    png(d("producttypes", "album_a4_large.png"), 96, 64, label_card((230, 225, 210), (40, 70, 120), 96, 64))
    png(d("producttypes", "album_a4_small.png"), 48, 32, label_card((230, 225, 210), (40, 70, 120), 48, 32))
    png(d("producttypes", "calendar_a3_large.png"), 96, 64, label_card((250, 250, 250), (180, 30, 30), 96, 64))
    png(d("producttypes", "calendar_a3_small.png"), 48, 32, label_card((250, 250, 250), (180, 30, 30), 48, 32))
    png(d("producttypes", "card_a6_large.png"), 64, 96, label_card((255, 240, 245), (150, 40, 80), 64, 96))
    png(d("producttypes", "print_small.png"), 48, 32, label_card((245, 245, 245), (90, 90, 90), 48, 32))
    # Backgrounds, each with its thumbnail.
    for name, pixel in (("bg_white", flat((255, 255, 255))),
                        ("bg_sand", gradient((240, 220, 170), (210, 180, 120))),
                        ("bg_blue", gradient((30, 60, 120), (10, 20, 60))),
                        ("bg_calendar_white", flat((252, 252, 250))),
                        ("bg_frost", gradient((236, 244, 250), (186, 208, 228)))):
        png(d("backgrounds", name + ".png"), 64, 90, pixel)
        png(d("backgrounds", name + ".png_thbm.png"), 32, 45, pixel)
    # A mask background and the card backgrounds.
    for name, pixel, alpha in (("bg_mask_window", window_mask(64, 90), True),
                               ("bg_card_rose", gradient((250, 215, 225), (235, 170, 190)), False),
                               ("bg_card_night", gradient((20, 30, 70), (5, 10, 30)), False)):
        png(d("backgrounds", name + ".png"), 64, 90, pixel, alpha=alpha)
        png(d("backgrounds", name + ".png_thbm.png"), 32, 45, pixel, alpha=alpha)
    # The year pages of the planner and of the wall calendar.
    png(d("backgrounds", "bg_agenda_year.png"), 64, 90, gradient((220, 232, 210), (180, 200, 165)))
    png(d("backgrounds", "bg_agenda_year.png_thbm.png"), 32, 45, gradient((220, 232, 210), (180, 200, 165)))
    png(d("backgrounds", "bg_calendar_year.png"), 90, 64, gradient((236, 226, 214), (204, 186, 164)))
    png(d("backgrounds", "bg_calendar_year.png_thbm.png"), 45, 32, gradient((236, 226, 214), (204, 186, 164)))
    png(d("producttypes", "agenda_a5_large.png"), 64, 96, label_card((245, 240, 225), (30, 90, 60), 64, 96))
    # The week pages show the days of their week: weeks with the same days share a picture.
    write_dated_backgrounds(d("products.ini"), d("backgrounds"))
    # Constellation pictures.
    png(d("constellations", "const_hard_thumb.png"), 48, 32, label_card((60, 50, 40), (200, 170, 90), 48, 32))
    # The designer's product pictures: the album's work offsets (20 px, 30 px for the cover) are a
    # narrow rim around a work area of the spread's shape (420 x 297 mm, the cover 440 x 303 mm).
    png(d("constellations", "const_hard_spread.png"), 880, 634, flat((70, 60, 50)))
    png(d("constellations", "const_hard_cover.png"), 940, 666, gradient((80, 70, 60), (40, 30, 20), False))
    png(d("constellations", "const_soft_thumb.png"), 48, 32, label_card((220, 220, 235), (90, 90, 140), 48, 32))
    # Preview overlays lie over the page as the lab prints it: they shade the fold and hide nothing.
    png(d("constellations", "const_soft_fg.png"), 64, 45, fold_shade(64, 45, 32, 2, 90), alpha=True)
    # What the change-cover dialog shows of each cover: a closed album.
    png(d("constellations", "const_hard_intro.png"), 120, 90, label_card((70, 60, 50), (200, 170, 90), 120, 90))
    png(d("constellations", "const_soft_intro.png"), 120, 90, label_card((220, 220, 235), (90, 90, 140), 120, 90))
    # Preview pictures of the finished product (offsets: previewleftoffset ... of the album).
    png(d("constellations", "const_hard_preview.png"), 120, 90,
        product_photo(120, 90, 10, 10, 10, 10, (70, 60, 50), (250, 250, 250)))
    png(d("constellations", "const_hard_preview_cover.png"), 90, 120,
        product_photo(90, 120, 15, 15, 15, 15, (60, 40, 30), (245, 245, 245)))
    png(d("constellations", "const_hard_previewfg_cover.png"), 90, 120, fold_shade(90, 120, 5, 2, 110),
        alpha=True)
    png(d("constellations", "const_soft_preview.png"), 120, 90,
        product_photo(120, 90, 10, 10, 10, 10, (200, 200, 215), (250, 250, 250)))
    # Predefined product preview.
    png(d("predefprods", "predef_summer.png"), 96, 64, gradient((120, 190, 230), (240, 220, 170)))
    # Every other design shows its product in the design's colours.
    for name, w, h, base, accent in (("predef_empty_album", 96, 64, (250, 250, 250), (40, 70, 120)),
                                     ("predef_free_album", 96, 64, (235, 240, 250), (90, 120, 180)),
                                     ("predef_wedding", 96, 64, (250, 245, 235), (200, 170, 90)),
                                     ("predef_calendar", 96, 64, (252, 252, 250), (180, 30, 30)),
                                     ("predef_card", 64, 96, (255, 240, 245), (150, 40, 80)),
                                     ("predef_set", 64, 96, (250, 250, 250), (40, 110, 160)),
                                     ("predef_week_planner", 64, 96, (250, 248, 240), (30, 90, 60)),
                                     ("predef_summer_planner", 64, 96, (240, 220, 170), (30, 110, 170)),
                                     ("predef_square", 80, 80, (245, 245, 245), (60, 60, 60)),
                                     ("predef_square_long", 80, 80, (235, 235, 225), (120, 80, 40))):
        png(d("predefprods", name + ".png"), w, h, label_card(base, accent, w, h))
    # Effects: masks give the alpha channel, images are drawn over the photo.
    png(d("effects", "fx_soft_mask.png"), 64, 64, soft_mask(64, 64, 12), alpha=True)
    png(d("effects", "fx_round_mask.png"), 64, 64, ellipse_mask(64, 64), alpha=True)
    png(d("effects", "fx_frame_image.png"), 64, 64, frame(64, 64, 6, (255, 255, 255)), alpha=True)
    png(d("effects", "fx_vignette.png"), 64, 64, vignette(64, 64), alpha=True)
    png(d("effects", "fx_wide_frame.png"), 200, 100, frame(200, 100, 8, (120, 80, 40)), alpha=True)
    # Symbols.
    png(d("symbols", "sym_heart_red.png"), 48, 48, heart((200, 20, 40), 48), alpha=True)
    png(d("symbols", "sym_heart_pink.png"), 48, 48, heart((240, 120, 170), 48), alpha=True)
    png(d("symbols", "sym_sun.png"), 48, 48, sun(48), alpha=True)
    png(d("symbols", "sym_star.png"), 48, 48, star(48), alpha=True)

    # Sizes into the catalogue files: "<x>name</x> ... <x_filesize>N</x_filesize>".
    sizes = {}
    for folder in ("producttypes", "backgrounds", "constellations", "predefprods", "effects", "symbols"):
        for name in os.listdir(d(folder)):
            sizes[name] = os.path.getsize(d(folder, name))
    pattern = re.compile(r"<(\w+)>([^<]+)</\1>(.*?)<\1_filesize>[^<]*</\1_filesize>", re.S)
    for ini in ("products.ini", "effects.ini", "symbols.ini"):
        with open(d(ini), encoding="utf-8") as f:
            text = f.read()

        def fill(m):
            name = m.group(2)
            if name not in sizes:
                raise SystemExit(f"{ini}: no picture {name}")
            return f"<{m.group(1)}>{name}</{m.group(1)}>{m.group(3)}<{m.group(1)}_filesize>{sizes[name]}</{m.group(1)}_filesize>"

        text = pattern.sub(fill, text)
        with open(d(ini), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
