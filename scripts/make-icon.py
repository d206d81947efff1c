#!/usr/bin/env python3
"""Draws Varnel's icon: a slit-scan strip of wavy colour bands on a dark rounded tile, cut by a
bright slit. Writes a Windows .ico with one 128x128 image at 16 colours (4 bits per pixel)."""
import math
import struct
import sys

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


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "GUI/images/varnel_icon.ico")
