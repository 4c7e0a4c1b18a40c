#!/usr/bin/env python3
"""Writes the sample lab's saved products: samples/lab/Products/Album/000001
(a cover, an inner spread and a last spread of the summer album),
samples/lab/Products/Album/000002 (the free-layout album),
samples/lab/Products/Card/000001 (front and inside of the greeting card),
samples/lab/Products/Album/000010 (the wedding album, with thumbnails; its predefined
product links the card) and
samples/lab/Products/Card/000002 (its linked, obliged thank-you card, front and inside) and
samples/lab/Products/Agenda/000001 (a week planner begun in February 2010) and
Card/000004 (a card with a background file on its left inside page only) and
Card/000003 (a set of cut pictures), each a plain "product.dat" with its numbered JPEG pictures.
Each product names its picture "thumbnail.jpg", which make_product_thumbnails (built with the
program) draws afterwards with the program's renderer.

The pictures are simple colour patterns, so tests can tell by a pixel which
part of a picture was drawn where. JPEG encoding goes through libturbojpeg
(ctypes), which the build needs anyway; everything else is the Python
standard library. Run it again after changing a picture or a spread; the
results are committed."""

import ctypes
import ctypes.util
import os
import struct
import zlib
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.path.normpath(os.path.join(HERE, "..", "..", "samples", "lab"))
PRODUCTS = os.path.join(LAB, "Products")
QUALITY = 85

# ---- pictures ------------------------------------------------------------------

_tj = ctypes.CDLL(ctypes.util.find_library("turbojpeg") or "libturbojpeg.so.0")
_tj.tjInitCompress.restype = ctypes.c_void_p
_tj.tjCompress2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                            ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_ulong),
                            ctypes.c_int, ctypes.c_int, ctypes.c_int]
_tj.tjFree.argtypes = [ctypes.c_void_p]
_tj.tjDestroy.argtypes = [ctypes.c_void_p]
TJPF_RGB = 0
TJSAMP_444 = 0


def jpeg(path, width, height, pixel):
    """Writes a baseline JPEG; pixel(x, y) gives (r, g, b)."""
    rgb = bytearray()
    for y in range(height):
        for x in range(width):
            rgb.extend(pixel(x, y))
    handle = _tj.tjInitCompress()
    out = ctypes.c_void_p()
    size = ctypes.c_ulong(0)
    if _tj.tjCompress2(handle, bytes(rgb), width, 0, height, TJPF_RGB, ctypes.byref(out), ctypes.byref(size),
                       TJSAMP_444, QUALITY, 0) != 0:
        raise RuntimeError("JPEG encoding failed: " + path)
    data = ctypes.string_at(out, size.value)
    _tj.tjFree(out)
    _tj.tjDestroy(handle)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


RED, GREEN, BLUE = (220, 30, 30), (30, 180, 60), (30, 60, 220)
CYAN, MAGENTA, YELLOW = (20, 200, 210), (200, 40, 190), (240, 220, 30)
ORANGE, PURPLE = (245, 140, 20), (110, 40, 150)


def stripes(colours, vertical):
    """Equal bands of the colours, left to right (vertical) or top to bottom."""
    def pixel_for(width, height):
        def pixel(x, y):
            pos, length = (x, width) if vertical else (y, height)
            return colours[min(len(colours) - 1, pos * len(colours) // length)]
        return pixel
    return pixel_for


def checker(a, b, cell):
    def pixel_for(width, height):
        return lambda x, y: a if ((x // cell) + (y // cell)) % 2 == 0 else b
    return pixel_for


def sepia(pixel_for):
    def wrapped(width, height):
        inner = pixel_for(width, height)

        def pixel(x, y):
            r, g, b = inner(x, y)
            return (min(255, int(r * 0.393 + g * 0.769 + b * 0.189)),
                    min(255, int(r * 0.349 + g * 0.686 + b * 0.168)),
                    min(255, int(r * 0.272 + g * 0.534 + b * 0.131)))
        return pixel
    return wrapped


def picture(folder, name, width, height, pattern):
    jpeg(os.path.join(folder, name), width, height, pattern(width, height))
    return {"file": name, "width": width, "height": height}

# ---- spread XML ------------------------------------------------------------------

# Two forms, as the two writers of the program produce them: "editor" (a
# spread saved from the editing window: integer alignments, whole-millimetre
# frame sizes) and "state" (a spread made from the catalogue and finished
# later: the catalogue's alignment names and "%.2f" sizes).


def el(name, value):
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


def view(photo, frame_w, frame_h, fill):
    w, h = photo["width"], photo["height"]
    if not fill:
        return 0, 0, w, h
    aspect = frame_w / frame_h
    if w / h > aspect:
        v = int(h * aspect)
        left = (w - v) // 2
        return left, 0, left + v, h
    v = int(w / aspect)
    top = (h - v) // 2
    return 0, top, w, top + v


def photo_xml(form, item_id, frame, photo=None, name="", symbol=0, colormanipulation="", fill=0,
              effect=(0, 0), backup="", original="", rect=None):
    parts = [el("id", item_id), el("orgid", item_id), el("textandimage", 0), el("orgtype", "image"),
             el("colormanipulation", colormanipulation), el("fill", fill), el("autofix", 0),
             el("effectid", effect[0]), el("effectcategoryid", effect[1]), el("name", name),
             el("symbol", symbol), el("ignoreempty", 0)]
    if photo is not None:
        vl, vt, vr, vb = rect if rect is not None else view(photo, frame[0], frame[1], fill)
        parts.append(el("filename", photo["file"]))
        if form == "editor":
            parts.append(el("backupfilename", backup))
            parts += [el("viewleft", vl), el("viewtop", vt), el("viewright", vr), el("viewbottom", vb),
                      el("width", photo["width"]), el("height", photo["height"]), el("colors", 16777216),
                      el("originalfilename", original)]
        else:
            # A finished photo of the edit state: view values and backup
            # were set in place after its picture data.
            parts += [el("originalfilename", original), el("width", photo["width"]),
                      el("height", photo["height"]), el("colors", 16777216), el("viewleft", vl),
                      el("viewtop", vt), el("viewright", vr), el("viewbottom", vb),
                      el("backupfilename", backup)]
    return "<photo>" + "".join(parts) + "</photo>"


def text_xml(form, item_id, name, text, font, size, colour, halign, valign, frame, bold=0, italic=0):
    if form == "editor":
        align = {"left": 0, "center": 1, "right": 2, "top": 0, "middle": 1, "bottom": 2}
        halign, valign = align[halign], align[valign]
        ph = [el("phwidth", int(frame[0])), el("phheight", int(frame[1]))]
        extra = [el("colormanipulation", ""), el("fill", 0), el("autofix", 0), el("effectid", 0),
                 el("effectcategoryid", 0)]
        colour = colour.lower()
    else:
        ph = [el("phwidth", "%.2f" % frame[0]), el("phheight", "%.2f" % frame[1])]
        extra = []
    state = [el("name", name), el("text", text), el("readonly", 0), el("ignoreempty", 0),
             el("fontfamily", font), el("fontsize", "%.2f" % size), el("fontcolor", colour),
             el("bold", bold), el("italic", italic), el("underline", 0), el("strikeout", 0),
             el("halign", halign), el("valign", valign)] + ph
    return ("<text>" + el("id", item_id) + el("orgid", item_id) + el("textandimage", 0)
            + el("orgtype", "text") + "".join(extra) + "<state>" + "".join(state) + "</state></text>")


def page_xml(predef_page, template_id, template_name, background, background_name, stretched, frames,
             own_template="", background_file=""):
    return ("<page>" + el("predefpageid", predef_page) + el("templateid", template_id)
            + el("templatename", template_name) + own_template + el("background", background)
            + el("backgroundname", background_name) + el("backgroundfilename", background_file)
            + el("backgroundstretched", stretched) + el("backgroundismask", 0) + "".join(frames) + "</page>")


def spread_xml(form, spread_id, predef_spread_id, pages, empty_pics, empty_texts, lowest_dpi):
    head = el("spreadid", spread_id) + el("predefspreadid", predef_spread_id)
    counters_editor = el("numemptypics", empty_pics) + el("numemptytexts", empty_texts) + el("lowestdpi", lowest_dpi)
    if form == "editor":
        return "<spread>" + head + counters_editor + el("status", 0) + "".join(pages) + "</spread>"
    return ("<spread>" + head + el("status", 0) + "".join(pages) + el("numemptytexts", empty_texts)
            + el("numemptypics", empty_pics) + el("lowestdpi", lowest_dpi) + "</spread>")


def dpi(photo, frame_w, frame_h, fill):
    vl, vt, vr, vb = view(photo, frame_w, frame_h, fill)
    return int(min((vr - vl) / frame_w * 25.4, (vb - vt) / frame_h * 25.4))


def product_xml(fields, spreads):
    body = "".join(el(k, v) for k, v in fields) + "".join(spreads)
    return '<?xml version="1.0" encoding="ISO-8859-1"?>\n<product>' + body + "</product>\n"


def write_product(folder, fields, spreads):
    # Every product names its picture, as a save does; make_product_thumbnails
    # draws it.
    fields = fields + [("thumbnail", "thumbnail.jpg")]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "product.dat"), "w", encoding="latin-1", newline="\n") as f:
        f.write(product_xml(fields, spreads))

# ---- the album -------------------------------------------------------------------


def make_album():
    folder = os.path.join(PRODUCTS, "Album", "000001")
    beach = picture(folder, "000001.jpg", 600, 400, stripes([RED, GREEN, BLUE], True))
    tower = picture(folder, "000002.jpg", 400, 600, stripes([CYAN, MAGENTA, YELLOW], False))
    square = picture(folder, "000003.jpg", 480, 480, checker(ORANGE, PURPLE, 60))
    toned = picture(folder, "000004.jpg", 600, 400, sepia(stripes([RED, GREEN, BLUE], False)))
    picture(folder, "000005.jpg", 600, 400, stripes([RED, GREEN, BLUE], False))   # its backup
    field = picture(folder, "000006.jpg", 600, 400, stripes([GREEN, YELLOW], True))

    # Cover: made by the edit state, title in the catalogue's alignment names.
    cover = spread_xml("state", 1, 1, [
        page_xml(1, 3, "Cover", 3, "Deep blue", 0, [
            text_xml("state", 1, "title", "Summer 2024", "Georgia", 28.0, "FFFFFF", "center", "middle",
                     (180.0, 30.0), bold=1),
            photo_xml("state", 1, (180.0, 180.0), tower, original="/home/demo/Pictures/tower.jpg"),
        ]),
    ], 0, 0, dpi(tower, 180.0, 180.0, 0))

    # Inner spread: saved from the editor; one background stretched over both
    # pages, a cropped picture on the left, a picture and the sun on the right.
    inner = spread_xml("editor", 2, 2, [
        page_xml(2, 1, "One picture with caption", 2, "Sand", 1, [
            text_xml("editor", 1, "caption", "On the beach", "Arial", 14.0, "202020", "center", "middle",
                     (180.0, 25.0), italic=1),
            photo_xml("editor", 1, (180.0, 230.0), beach, fill=1, original="/home/demo/Pictures/beach.jpg"),
        ]),
        page_xml(3, 4, "Picture with a sun", 2, "Sand", 1, [
            photo_xml("editor", 1, (180.0, 240.0), square, original="/home/demo/Pictures/square.jpg"),
            # The symbol frame: its file is a path in the symbol library of
            # the machine, so the sample leaves it empty.
            photo_xml("editor", 2, (40.0, 40.0), None, symbol=1),
        ]),
    ], 0, 0, min(dpi(beach, 180.0, 230.0, 1), dpi(square, 180.0, 240.0, 0)))

    # Last spread: the left page has a sepia picture with its backup and a
    # picture behind the effect's mask; the right page has its own layout
    # (the picture frame moved and made smaller) and a picture file that is
    # missing from the folder.
    own = ("<template>" + el("id", 1) + el("name", "One picture with caption") + el("theme", 1)
           + el("widthpx", 2480) + el("heightpx", 3508) + el("width", 210) + el("height", 297)
           + el("defaultbackground", 1) + el("defaultspreadbackground", 0) + el("position", 2)
           + el("rotate", 0) + el("customized", 1)
           + "<image>" + el("id", 1) + el("left", "45.00") + el("top", "60.00") + el("width", "120.00")
           + el("height", "120.00") + el("zindex", 1) + el("readonly", 0) + el("fill", 1) + "</image>"
           + "<textblock>" + el("id", 1) + el("left", "15.00") + el("top", "255.00") + el("width", "180.00")
           + el("height", "25.00") + el("zindex", 2) + el("name", "caption") + el("fontfamily", "Arial")
           + el("fontsize", "14.00") + el("fontcolor", "202020") + el("halign", "right")
           + el("valign", "bottom") + "</textblock></template>")
    last = spread_xml("editor", 3, 0, [
        page_xml(0, 2, "Two pictures", 1, "White", 0, [
            photo_xml("editor", 2, (180.0, 130.0), field, effect=(1, 1),
                      original="/home/demo/Pictures/field.jpg"),
            photo_xml("editor", 1, (180.0, 130.0), toned, colormanipulation="sepia", backup="000005.jpg",
                      original="/home/demo/Pictures/stripes.jpg"),
        ]),
        page_xml(0, 1, "One picture with caption", 1, "White", 0, [
            text_xml("editor", 1, "caption", "The end", "Arial", 14.0, "202020", "right", "bottom",
                     (180.0, 25.0)),
            photo_xml("editor", 1, (120.0, 120.0), {"file": "000099.jpg", "width": 600, "height": 400},
                      fill=1, original="/home/demo/Pictures/lost.jpg"),
        ], own_template=own),
    ], 0, 0, min(dpi(field, 180.0, 130.0, 0), dpi(toned, 180.0, 130.0, 0), int(400 * 25.4 / 120)))

    write_product(folder, [
        ("classification", 2), ("productcode", "ALB-A4"),
        ("description", "Photo album, A4 portrait, 20 to 60 pages"), ("descname", "Photo album A4"),
        ("name", "Summer sample"), ("constellation", 2), ("theme", 2),
        ("packageguid", "6f1c1d1e-0001-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0001-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 1), ("autofillspreadpos", 0),
    ], [cover, inner, last])

# ---- the card ----------------------------------------------------------------------


def make_card():
    folder = os.path.join(PRODUCTS, "Card", "000001")
    flowers = picture(folder, "000001.jpg", 400, 500, checker(MAGENTA, YELLOW, 50))
    front = spread_xml("state", 1, 1, [
        page_xml(1, 1, "Front", 0, "", 0, [
            text_xml("state", 1, "greeting", "Happy birthday", "Georgia", 16.0, "800000", "center", "top",
                     (85.0, 25.0)),
            photo_xml("state", 1, (85.0, 100.0), flowers, original="/home/demo/Pictures/flowers.jpg"),
        ]),
    ], 0, 0, dpi(flowers, 85.0, 100.0, 0))
    inside = spread_xml("editor", 2, 2, [
        page_xml(2, 2, "Inside, turned", 0, "", 0, [
            text_xml("editor", 1, "message", "With love from all of us", "Georgia", 12.0, "000000", "left",
                     "top", (128.0, 85.0)),
        ]),
        page_xml(0, 0, "", 0, "", 0, []),
    ], 0, 0, 1000)
    write_product(folder, [
        ("classification", 6), ("productcode", "CARD-A6"), ("description", "Folded greeting card A6"),
        ("descname", "Greeting card"), ("name", "Birthday sample"), ("constellation", 0), ("theme", 1),
        ("packageguid", "6f1c1d1e-0002-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0002-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 1), ("autofillspreadpos", 0),
    ], [front, inside])


# ---- the free-layout album -----------------------------------------------------------


def make_free_album():
    folder = os.path.join(PRODUCTS, "Album", "000002")
    harbour = picture(folder, "000001.jpg", 640, 480, stripes([BLUE, CYAN], True))
    dunes = picture(folder, "000002.jpg", 480, 640, checker(YELLOW, ORANGE, 80))

    cover = spread_xml("state", 1, 1, [
        page_xml(1, 3, "Cover", 1, "White", 0, [
            text_xml("state", 1, "title", "Free pages", "Georgia", 28.0, "204A87", "center", "middle",
                     (180.0, 30.0), bold=1),
            photo_xml("state", 1, (180.0, 180.0), None),
        ]),
    ], 1, 0, 1000)

    # Inner spread of two free pages: the left page was rearranged in the
    # editor (its own layout: the first frame moved and turned, the second
    # one removed), the right page keeps the template.
    own = ("<template>" + el("id", 5) + el("name", "Free page") + el("theme", 1)
           + el("widthpx", 2480) + el("heightpx", 3508) + el("width", 210) + el("height", 297)
           + el("defaultbackground", 1) + el("defaultspreadbackground", 0) + el("position", 5)
           + el("rotate", 0) + el("customized", 1)
           + "<image>" + el("id", 1) + el("left", "30.00") + el("top", "60.00") + el("width", "150.00")
           + el("height", "112.50") + el("rotate", "5.00") + el("zindex", 1) + el("readonly", 0)
           + el("fill", 1) + "</image>"
           + "<image>" + el("id", 3) + el("name", "symbol_up") + el("left", "160.00") + el("top", "15.00")
           + el("width", "35.00") + el("height", "35.00") + el("zindex", 10) + el("readonly", 1)
           + "</image>"
           + "<textblock>" + el("id", 1) + el("left", "20.00") + el("top", "250.00") + el("width", "170.00")
           + el("height", "25.00") + el("zindex", 3) + el("name", "caption") + el("fontfamily", "Verdana")
           + el("fontsize", "10.50") + el("fontcolor", "204A87") + el("halign", "right")
           + el("valign", "bottom") + "</textblock></template>")
    inner = spread_xml("editor", 2, 2, [
        page_xml(2, 5, "Free page", 1, "White", 0, [
            text_xml("editor", 1, "caption", "In the harbour", "Verdana", 10.5, "204A87", "right", "bottom",
                     (170.0, 25.0)),
            photo_xml("editor", 1, (150.0, 112.5), harbour, fill=1, original="/home/demo/Pictures/harbour.jpg"),
            photo_xml("editor", 3, (35.0, 35.0), None, name="symbol_up", symbol=1),
        ], own_template=own),
        page_xml(2, 5, "Free page", 1, "White", 0, [
            photo_xml("editor", 1, (120.0, 90.0), dunes, fill=1, original="/home/demo/Pictures/dunes.jpg"),
            photo_xml("editor", 2, (120.0, 90.0), None),
        ]),
    ], 1, 1, dpi(dunes, 120.0, 90.0, 1))

    # A spread whose left page keeps its style.
    styled = spread_xml("editor", 2, 3, [
        page_xml(3, 1, "One picture with caption", 3, "Deep blue", 0, []),
        page_xml(2, 5, "Free page", 1, "White", 0, []),
    ], 3, 3, 1000)

    write_product(folder, [
        ("classification", 2), ("productcode", "ALB-A4"),
        ("description", "Photo album, A4 portrait, 20 to 60 pages"), ("descname", "Photo album A4"),
        ("name", "Free sample"), ("constellation", 1), ("theme", 1),
        ("packageguid", "6f1c1d1e-0003-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0003-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 3), ("autofillspreadpos", 0),
    ], [cover, inner, styled])


# ---- the wedding album and its linked card ----------------------------------------


def png(path, width, height, colour):
    """A one-colour PNG; a spread's thumbnail may be PNG bytes whatever its name."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(colour) * width
    data = zlib.compress(row * height)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


WEDDING_PACKAGE = "6f1c1d1e-0010-4a5b-9c00-000000000001"
WEDDING_PRODUCT = "6f1c1d1e-0010-4a5b-9c00-000000000002"


def make_wedding_album():
    folder = os.path.join(PRODUCTS, "Album", "000010")
    couple = picture(folder, "000001.jpg", 400, 600, stripes([YELLOW, PURPLE], False))
    cover = spread_xml("state", 1, 1, [
        page_xml(1, 3, "Cover", 3, "Deep blue", 0, [
            text_xml("state", 1, "title", "Our wedding", "Georgia", 28.0, "FFFFFF", "center", "middle",
                     (180.0, 30.0), bold=1),
            photo_xml("state", 1, (180.0, 180.0), couple, original="/home/demo/Pictures/couple.jpg"),
        ]),
    ], 0, 0, dpi(couple, 180.0, 180.0, 0))
    png(os.path.join(folder, "thumb_0.jpg"), 45, 64, BLUE)
    write_product(folder, [
        ("classification", 2), ("productcode", "ALB-A4"),
        ("description", "Photo album, A4 portrait, 20 to 60 pages"), ("descname", "Photo album A4"),
        ("name", "Wedding sample"), ("constellation", 1), ("theme", 1),
        ("packageguid", WEDDING_PACKAGE), ("productguid", WEDDING_PRODUCT), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 4), ("autofillspreadpos", 0),
    ], [cover])


def make_linked_card():
    folder = os.path.join(PRODUCTS, "Card", "000002")
    couple = picture(folder, "000001.jpg", 400, 500, stripes([YELLOW, PURPLE], True))
    front = spread_xml("state", 1, 1, [
        page_xml(1, 1, "Front", 0, "", 0, [
            text_xml("state", 1, "greeting", "Thank you", "Georgia", 16.0, "800000", "center", "top",
                     (85.0, 25.0)),
            photo_xml("state", 1, (85.0, 100.0), couple, original="/home/demo/Pictures/couple.jpg"),
        ]),
    ], 0, 0, dpi(couple, 85.0, 100.0, 0))
    # A whole card: its inside too, both pages written.
    inside = spread_xml("editor", 2, 2, [
        page_xml(2, 2, "Inside, turned", 0, "", 0, [
            text_xml("editor", 1, "message", "Thank you for sharing our day", "Georgia", 12.0, "000000", "left",
                     "top", (128.0, 85.0)),
        ]),
        page_xml(2, 2, "Inside, turned", 0, "", 0, [
            text_xml("editor", 1, "message", "With love, Anna and Ben", "Georgia", 12.0, "000000", "left",
                     "top", (128.0, 85.0)),
        ]),
    ], 0, 0, 1000)
    png(os.path.join(folder, "thumb_0.jpg"), 45, 64, PURPLE)
    write_product(folder, [
        ("classification", 6), ("productcode", "CARD-A6"), ("description", "Folded greeting card A6"),
        ("descname", "Greeting card"), ("name", "Wedding thank-you"), ("constellation", 0), ("theme", 1),
        ("packageguid", WEDDING_PACKAGE), ("productguid", "6f1c1d1e-0011-4a5b-9c00-000000000002"),
        ("parentguid", WEDDING_PRODUCT), ("productobliged", 1), ("predefprodid", 1), ("autofillspreadpos", 0),
    ], [front, inside])


# ---- the agenda --------------------------------------------------------------------

LONG_MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
               "October", "November", "December"]


def week_key_of_month(year, month):
    import datetime
    iso_year, week, _ = datetime.date(year, month, 1).isocalendar()
    return iso_year, week


def month_of_week(iso_year, week):
    # The last month of the key's year whose first week is not later.
    for month in range(12, 0, -1):
        if week_key_of_month(iso_year, month) <= (iso_year, week):
            return iso_year, month
    return iso_year, 1


def next_week(iso_year, week):
    import datetime
    monday = datetime.date.fromisocalendar(iso_year, week, 1) + datetime.timedelta(days=7)
    y, w, _ = monday.isocalendar()
    return y, w


def agenda_backgrounds():
    """Names to ids of the week planner's backgrounds (theme 1) in the catalogue."""
    import re
    with open(os.path.join(LAB, "products.ini"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("<productcode>AGD-A5</productcode>"):]
    section = section[:section.index("</producttype>")]
    ids = {}
    for m in re.finditer(r"<background><id>(\d+)</id><name>([^<]+)</name><theme>1</theme>", section):
        ids[m.group(2)] = int(m.group(1))
    return ids


def make_agenda():
    """A week planner begun in February 2010: its cover with a photo, the two
    year spreads and 53 weekly steps with their dates and dated backgrounds."""
    folder = os.path.join(PRODUCTS, "Agenda", "000001")
    beach = picture(folder, "000001.jpg", 600, 400, stripes([RED, GREEN, BLUE], True))
    backgrounds = agenda_backgrounds()

    def page(template, name, background_name, frames):
        bg = backgrounds.get(background_name, 0)
        return page_xml(0, template, name, bg, background_name if bg else "", 0, frames)

    def dated_page(iso_year, week, side):
        y, m = month_of_week(iso_year, week)
        return page(1, "Dated week page", "%04d%02d-%d" % (iso_year, week, side), [
            text_xml("state", 1, "year", "%04d" % iso_year, "Verdana", 10.0, "204A87", "left", "top", (124.0, 14.0)),
            text_xml("state", 2, "month", LONG_MONTHS[m - 1], "Verdana", 14.0, "204A87", "left", "top",
                     (124.0, 14.0)),
            text_xml("state", 3, "week", "%d" % week, "Verdana", 12.0, "204A87", "left", "top", (124.0, 14.0)),
            photo_xml("state", 1, (124.0, 130.0)),
        ])

    def photo_page():
        return page(2, "Photo page", "", [photo_xml("state", 1, (124.0, 186.0))])

    def year_page(year):
        return page(3, "Year page", "%04d" % year, [
            text_xml("state", 1, "year", "%04d" % year, "Verdana", 24.0, "204A87", "left", "top", (124.0, 14.0)),
            photo_xml("state", 1, (124.0, 150.0)),
        ])

    spreads = [spread_xml("state", 1, 1, [
        page(4, "Agenda cover", "", [
            photo_xml("state", 1, (124.0, 150.0), beach, original="/home/demo/Pictures/beach.jpg"),
            text_xml("state", 1, "title", "My year", "Verdana", 18.0, "204A87", "left", "top", (124.0, 14.0)),
        ]),
    ], 0, 1, dpi(beach, 124.0, 150.0, 0))]
    spreads.append(spread_xml("state", 5, 0, [year_page(2010), year_page(2011)], 2, 0, 0))
    start = (2010, 2)
    month, previous = start, None
    week = week_key_of_month(*start)
    pairs = 0
    for _ in range(53):
        if month != previous and pairs < 12:
            spreads.append(spread_xml("state", 3, 0, [dated_page(*week, 1), photo_page()], 2, 0, 0))
            spreads.append(spread_xml("state", 4, 0, [photo_page(), dated_page(*week, 2)], 2, 0, 0))
            previous = month
            pairs += 1
        else:
            spreads.append(spread_xml("state", 2, 0, [dated_page(*week, 1), dated_page(*week, 2)], 2, 0, 0))
            month = month_of_week(*next_week(*week))
        week = next_week(*week)
    spreads.append(spread_xml("state", 6, 0, [year_page(2012), year_page(2013)], 2, 0, 0))

    write_product(folder, [
        ("classification", 5), ("productcode", "AGD-A5"), ("description", "Week planner A5, one week per spread"),
        ("descname", "Week planner"), ("name", "Planner sample"), ("constellation", 0), ("theme", 1),
        ("packageguid", "6f1c1d1e-0005-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0005-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 1), ("autofillspreadpos", 0), ("year", 2010), ("month", 2),
    ], spreads)


# ---- the order's delivery roads --------------------------------------------------------


def make_card_with_background():
    """A card whose inside has a background file on its left page only: the
    order renders that spread twice, the right page with a mask."""
    folder = os.path.join(PRODUCTS, "Card", "000004")
    leaves = picture(folder, "000001.jpg", 400, 500, stripes([GREEN, YELLOW], False))
    front = spread_xml("editor", 1, 1, [
        page_xml(1, 1, "Front", 0, "", 0, [
            photo_xml("editor", 1, (85.0, 100.0), leaves, original="/home/demo/Pictures/leaves.jpg"),
        ]),
    ], 0, 0, dpi(leaves, 85.0, 100.0, 0))
    inside = spread_xml("editor", 2, 2, [
        page_xml(2, 2, "Inside, turned", 0, "", 0, [
            text_xml("editor", 1, "message", "Greetings from the sea", "Georgia", 12.0, "000000", "left",
                     "top", (128.0, 85.0)),
        ], background_file="bg_sand.png"),
        page_xml(2, 2, "Inside, turned", 0, "", 0, [
            text_xml("editor", 1, "message", "See you soon", "Georgia", 12.0, "000000", "left",
                     "top", (128.0, 85.0)),
        ]),
    ], 0, 0, 1000)
    write_product(folder, [
        ("classification", 6), ("productcode", "CARD-A6"), ("description", "Folded greeting card A6"),
        ("descname", "Greeting card"), ("name", "Sea sample"), ("constellation", 0), ("theme", 1),
        ("packageguid", "6f1c1d1e-0006-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0006-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 1), ("autofillspreadpos", 0),
    ], [front, inside])


def make_picture_set():
    """A "render" 3 product: its pictures go to the lab as they are, cut to
    their frames' views (inside, partly outside the picture, empty: the whole
    picture), one picture in two frames with one view."""
    folder = os.path.join(PRODUCTS, "Card", "000003")
    field = picture(folder, "000001.jpg", 400, 300, stripes([RED, BLUE], True))
    tiles = picture(folder, "000002.jpg", 300, 300, checker(CYAN, ORANGE, 30))
    sheet = spread_xml("editor", 1, 0, [
        page_xml(0, 1, "Four pictures", 0, "", 0, [
            photo_xml("editor", 1, (45.0, 65.0), field, rect=(100, 50, 300, 250)),
            photo_xml("editor", 2, (45.0, 65.0), field, rect=(300, 200, 600, 500)),
            photo_xml("editor", 3, (45.0, 65.0), tiles, rect=(0, 0, 0, 0)),
            photo_xml("editor", 4, (45.0, 65.0), field, rect=(100, 50, 300, 250)),
        ]),
    ], 0, 0, 150)
    write_product(folder, [
        ("classification", 6), ("productcode", "SET-A6"), ("description", "Set of cut pictures"),
        ("descname", "Picture set"), ("name", "Cut sample"), ("constellation", 0), ("theme", 1),
        ("packageguid", "6f1c1d1e-0004-4a5b-9c00-000000000001"),
        ("productguid", "6f1c1d1e-0004-4a5b-9c00-000000000002"), ("parentguid", ""),
        ("productobliged", 0), ("predefprodid", 1), ("autofillspreadpos", 0),
    ], [sheet])


if __name__ == "__main__":
    make_album()
    make_free_album()
    make_card()
    make_wedding_album()
    make_linked_card()
    make_agenda()
    make_card_with_background()
    make_picture_set()
