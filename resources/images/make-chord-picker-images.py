#!/usr/bin/env python3
"""Writes the chord picker's images, deterministically:

ChordScore1..4            26 x 6: four dots, 5 - k of them lit (k = 1 the best
                          candidate), in the picker's dark tone (list focused)
ChordScoreUnfocused1..4   the same in grey (list not focused)
ChordSelectedBackground   304 x 24: the selected result row, accent blue
ChordUnfocusedBackground  304 x 24: the selected row while the list is not focused
SearchMagGlass            13 x 13: the search field's magnifier

Run from anywhere: python3 resources/images/make-chord-picker-images.py
"""
import math
import os
import png_writer

HERE = os.path.dirname(os.path.abspath(__file__))

DARK = (0x30, 0x38, 0x41)
GREY = (0x9A, 0x9E, 0xA4)
ACCENT = (0x00, 0x7A, 0xFF)
UNFOCUSED = (0xC8, 0xCC, 0xD2)


def write_png(name, width, height, pixel):
    png_writer.write_png(os.path.join(HERE, name + ".png"), width, height, pixel)


def coverage_rounded_rect(x, y, left, top, right, bottom, radius, samples=4):
    """Fraction of pixel (x, y) inside the rounded rectangle."""
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            if px < left or px > right or py < top or py > bottom:
                continue
            cx = min(max(px, left + radius), right - radius)
            cy = min(max(py, top + radius), bottom - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (samples * samples)


def score_image(lit, colour):
    def pixel(x, y):
        dot = x // 7
        if dot > 3:
            return (0, 0, 0, 0)
        left = dot * 7 + 1.5
        cover = coverage_rounded_rect(x, y, left, 1.5, left + 3, 4.5, 1.5)
        alpha = 1.0 if dot < lit else 0.3
        return colour + (int(round(255 * cover * alpha)),)
    return pixel


def row_background(colour):
    def pixel(x, y):
        cover = coverage_rounded_rect(x, y, 0.5, 0.5, 303.5, 23.5, 5)
        return colour + (int(round(255 * cover)),)
    return pixel


def magnifier(x, y):
    px, py = x + 0.5, y + 0.5
    ring = abs(math.hypot(px - 5.5, py - 5.5) - 4.0)
    alpha = max(0.0, 1.0 - max(0.0, ring - 0.6))
    # The handle, from the ring towards the lower right.
    t = ((px - 8.5) + (py - 8.5)) / 2
    if -0.5 <= t <= 3.5:
        d = abs((px - 8.5) - (py - 8.5)) / math.sqrt(2)
        alpha = max(alpha, max(0.0, 1.0 - max(0.0, d - 0.8)))
    return GREY + (int(round(255 * min(1.0, alpha))),)


def main():
    for k in range(1, 5):
        write_png("ChordScore%d" % k, 26, 6, score_image(5 - k, DARK))
        write_png("ChordScoreUnfocused%d" % k, 26, 6, score_image(5 - k, GREY))
    write_png("ChordSelectedBackground", 304, 24, row_background(ACCENT))
    write_png("ChordUnfocusedBackground", 304, 24, row_background(UNFOCUSED))
    write_png("SearchMagGlass", 13, 13, magnifier)


if __name__ == "__main__":
    main()
