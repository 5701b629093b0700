#!/usr/bin/env python3
"""Draws tarview's icon and writes it as a Windows .ico.

  make_icon.py OUT.ico [PREVIEW.png]

The picture is a closed cardboard box, the archive, with a strip of tape
over its lid and a white label with lines of text on its front: an archive
that holds files.  It is drawn from a few shapes at each size the shell
asks for (16, 20, 24, 32, 40, 48, 64 and 256 pixels), each pixel's colour
the mean of a grid of samples inside it, so edges are smooth and small
sizes keep their shape.  The small sizes are 32-bit bitmaps with an alpha
channel; 256 is a PNG, as Windows Vista and later read it.  Only the
standard library is used, so the build needs nothing beyond Python.
"""
import struct
import sys
import zlib

# Colours, RGBA.
OUTLINE = (92, 58, 24, 255)
BODY_TOP = (230, 178, 104, 255)
BODY_BOTTOM = (196, 136, 62, 255)
LID = (244, 200, 132, 255)
LID_SHADOW = (172, 116, 50, 255)
TAPE = (132, 84, 34, 235)
LABEL = (252, 250, 244, 255)
LABEL_EDGE = (150, 140, 120, 255)
TEXT = (86, 110, 160, 255)


def rounded(left, top, right, bottom, radius):
    """A rectangle with rounded corners, in the unit square's coordinates."""
    def inside(x, y):
        if x < left or x > right or y < top or y > bottom:
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def vertical(top_colour, bottom_colour, top, bottom):
    def colour(x, y):
        t = min(max((y - top) / (bottom - top), 0.0), 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(top_colour, bottom_colour))
    return colour


def flat(rgba):
    return lambda x, y: rgba


def shapes(size):
    """The layers, bottom first, as (inside, colour); the small sizes keep
    only what still reads at their size."""
    # The outline is a pixel wide whatever the size.
    px = 1.0 / size
    edge = max(px, 1.0 / 28)
    layers = [
        # The box's outline and body.
        (rounded(0.06, 0.20, 0.94, 0.94, 0.07), flat(OUTLINE)),
        (rounded(0.06 + edge, 0.20 + edge, 0.94 - edge, 0.94 - edge, 0.06), vertical(BODY_TOP, BODY_BOTTOM, 0.3, 0.94)),
        # The lid: a wider band over the top, with its shadow on the body.
        (rounded(0.03, 0.10, 0.97, 0.36, 0.05), flat(OUTLINE)),
        (rounded(0.03 + edge, 0.10 + edge, 0.97 - edge, 0.36 - edge, 0.04), flat(LID)),
        (rounded(0.06 + edge, 0.36, 0.94 - edge, 0.36 + max(px, 0.035), 0.0), flat(LID_SHADOW)),
        # The tape down the middle of the lid and the front's top.
        (rounded(0.42, 0.10 + edge, 0.58, 0.50, 0.0), flat(TAPE)),
    ]
    if size >= 20:
        # The label, with lines of text when there are pixels for them.
        layers += [
            (rounded(0.22, 0.54, 0.78, 0.86, 0.03), flat(LABEL_EDGE)),
            (rounded(0.22 + px, 0.54 + px, 0.78 - px, 0.86 - px, 0.02), flat(LABEL)),
        ]
        lines = [(0.61, 0.70), (0.68, 0.62), (0.75, 0.66)] if size >= 32 else [(0.64, 0.68), (0.74, 0.62)]
        thickness = max(px, 0.035)
        for y, right in lines:
            layers.append((rounded(0.29, y, right, y + thickness, 0.0), flat(TEXT)))
    return layers


def over(below, above, coverage):
    """above composited over below (straight alpha), above's alpha scaled
    by coverage."""
    alpha = above[3] / 255.0 * coverage
    under = below[3] / 255.0
    out = alpha + under * (1 - alpha)
    if out <= 0:
        return (0, 0, 0, 0)
    rgb = tuple((above[i] * alpha + below[i] * under * (1 - alpha)) / out for i in range(3))
    return tuple(round(v) for v in rgb) + (round(out * 255),)


def render(size):
    """Rows of RGBA pixels, top row first."""
    grid = 4 if size <= 64 else 2
    layers = shapes(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            pixel = (0, 0, 0, 0)
            for inside, colour in layers:
                hits = 0
                sx = sy = 0.0
                for gy in range(grid):
                    y = (py + (gy + 0.5) / grid) / size
                    for gx in range(grid):
                        x = (px + (gx + 0.5) / grid) / size
                        if inside(x, y):
                            hits += 1
                            sx, sy = x, y
                if hits:
                    pixel = over(pixel, colour(sx, sy), hits / (grid * grid))
            row.append(pixel)
        rows.append(row)
    return rows


def bitmap(size, rows):
    """The icon directory's image of one size: a BITMAPINFOHEADER of twice
    the height (the colour image and the AND mask), BGRA bottom row first,
    then the 1-bit mask (all zero: the alpha channel says it all)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_icon.py OUT.ico [PREVIEW.png]")
    sizes = [16, 20, 24, 32, 40, 48, 64, 256]
    images = []
    for size in sizes:
        rows = render(size)
        images.append((size, png(size, rows) if size == 256 else bitmap(size, rows)))
        if size == 256 and len(sys.argv) == 3:
            with open(sys.argv[2], "wb") as preview:
                preview.write(png(size, rows))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(sys.argv[1], "wb") as out:
        out.write(directory + data)


if __name__ == "__main__":
    main()
