#!/usr/bin/env python3
"""Draws Varnel's icon: a slit-scan strip of wavy colour bands on a dark rounded tile, cut by a
bright slit. Writes the window's Windows .ico (one 128x128 image at 16 colours, 4 bits per pixel)
and, from the same drawing, the desktop's icons: PNGs at every hicolor size and a scalable SVG.

    make-icon.py                       all of them, in their places in the source tree
    make-icon.py ICO_PATH              the .ico alone"""
import math
import os
import struct
import sys
import zlib

APP_ID = "io.github.varnel.Varnel"
PNG_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]

SIZE = 128
PALETTE = [  # (r, g, b); index 0 is the tile background
    (24, 26, 38), (46, 52, 84), (72, 60, 140), (110, 70, 170),
    (160, 80, 170), (210, 90, 140), (240, 120, 100), (250, 170, 80),
    (250, 215, 100), (150, 210, 120), (70, 190, 160), (50, 150, 200),
    (60, 100, 210), (230, 230, 240), (255, 255, 255), (0, 0, 0),
]
BAND_COLOURS = [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]
SLIT = 14
SLIT_EDGE = 13
RADIUS = 22


def inside_tile(x, y):
    """Rounded square with transparent corners."""
    cx = min(max(x, RADIUS), SIZE - 1 - RADIUS)
    cy = min(max(y, RADIUS), SIZE - 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def colour_index(x, y):
    if not inside_tile(x, y):
        return None
    margin = 14
    if margin <= x < SIZE - margin and margin <= y < SIZE - margin:
        if 86 <= x <= 89:
            return SLIT
        if x in (85, 90):
            return SLIT_EDGE
        # Time runs left to right: each column is one "frame", its bands drift as a wave.
        shift = 9 * math.sin(x / 13.0) + 4 * math.sin(x / 5.0)
        band = int((y + shift) / 10.0) % len(BAND_COLOURS)
        return BAND_COLOURS[band]
    return 1 if (x + y) % 2 == 0 else 0


def main(path):
    pixels = [[colour_index(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor_rows = []
    and_rows = []
    for y in reversed(range(SIZE)):  # BMP rows run bottom-up
        row = pixels[y]
        packed = bytearray()
        for x in range(0, SIZE, 2):
            a, b = (row[x] or 0), (row[x + 1] or 0)
            packed.append((a << 4) | b)
        xor_rows.append(bytes(packed))
        mask = bytearray(SIZE // 8)
        for x in range(SIZE):
            if row[x] is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        and_rows.append(bytes(mask))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor_rows) * len(xor_rows[0]) + len(and_rows) * len(and_rows[0]),
                         0, 0, 16, 0)
    image = header + palette + b"".join(xor_rows) + b"".join(and_rows)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 128, 128, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(icondir + entry + image)


def rgba_at(u, v):
    """The drawing at a point of the 128-unit tile, as RGBA; transparent outside the tile."""
    index = colour_index(min(int(u), SIZE - 1), min(int(v), SIZE - 1))
    if index is None:
        return (0, 0, 0, 0)
    return PALETTE[index] + (255,)


def write_png(path, size):
    # 4 x 4 samples per pixel: smooth edges at every size.
    samples = 4
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = rgba_at((x + (sx + 0.5) / samples) * SIZE / size,
                                         (y + (sy + 0.5) / samples) * SIZE / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            n = samples * samples
            row += bytes([acc[0] // alpha if alpha else 0, acc[1] // alpha if alpha else 0,
                          acc[2] // alpha if alpha else 0, alpha // n])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_svg(path):
    def hex_colour(index):
        return "#%02x%02x%02x" % PALETTE[index]

    margin = 14
    inner = SIZE - 2 * margin
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">',
             '<defs><clipPath id="strip"><rect x="%d" y="%d" width="%d" height="%d"/></clipPath>'
             '<pattern id="checks" width="2" height="2" patternUnits="userSpaceOnUse">'
             '<rect width="2" height="2" fill="%s"/><rect width="1" height="1" fill="%s"/>'
             '<rect x="1" y="1" width="1" height="1" fill="%s"/></pattern></defs>'
             % (margin, margin, inner, inner, hex_colour(0), hex_colour(1), hex_colour(1)),
             '<rect width="128" height="128" rx="%d" fill="url(#checks)"/>' % RADIUS,
             '<g clip-path="url(#strip)">']
    # Each colour band between two wave curves: y + shift(x) = 10 k.
    xs = [margin + i * 0.5 for i in range(2 * inner + 1)]
    shift = [9 * math.sin(x / 13.0) + 4 * math.sin(x / 5.0) for x in xs]
    lowest = int((margin - 13) / 10) - 1
    highest = int((SIZE - margin + 13) / 10) + 1
    for k in range(lowest, highest):
        top = ["%.2f,%.2f" % (x, 10 * k - s) for x, s in zip(xs, shift)]
        bottom = ["%.2f,%.2f" % (x, 10 * (k + 1) - s) for x, s in reversed(list(zip(xs, shift)))]
        parts.append('<polygon fill="%s" points="%s"/>'
                     % (hex_colour(BAND_COLOURS[k % len(BAND_COLOURS)]), " ".join(top + bottom)))
    parts.append('<rect x="85" y="%d" width="6" height="%d" fill="%s"/>' % (margin, inner, hex_colour(SLIT_EDGE)))
    parts.append('<rect x="86" y="%d" width="4" height="%d" fill="%s"/>' % (margin, inner, hex_colour(SLIT)))
    parts.append("</g></svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        main(sys.argv[1])
        sys.exit(0)
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    main(os.path.join(top, "GUI/images/varnel_icon.ico"))
    icons = os.path.join(top, "dist/linux/icons/hicolor")
    for size in PNG_SIZES:
        folder = os.path.join(icons, "%dx%d/apps" % (size, size))
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, APP_ID + ".png"), size)
    os.makedirs(os.path.join(icons, "scalable/apps"), exist_ok=True)
    write_svg(os.path.join(icons, "scalable/apps", APP_ID + ".svg"))
