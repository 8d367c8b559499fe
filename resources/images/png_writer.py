"""The one PNG encoder of the image generators in this folder: 8-bit RGBA,
no interlace, every row with filter type 0, zlib level 9."""

import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def encode_png(width, height, raw):
    """raw: the rows, each a 0 filter byte then width RGBA pixels."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def write_png(path, width, height, pixel):
    """pixel(x, y) gives the four 0–255 byte values of that pixel."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    with open(path, "wb") as out:
        out.write(encode_png(width, height, rows))
