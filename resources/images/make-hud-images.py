#!/usr/bin/env python3
"""Writes the heads-up display's slider images, 1x and @2x, deterministically:

HUDSliderL/M/R       the slot: rounded dark groove, 5 + 1 + 5 x 6 points
HUDSliderKnob        14 x 14 light disc with a darker rim (pointer over)
HUDSliderIndicator   14 x 14 transparent with a small light dot (at rest)
PitchSliderTickMark  1 x 5 light grey tick
HUDSwitchBackground  60 x 30 dark rounded well of the speed/pitch switch
HUDSwitchThumb       58 x 15 lighter rounded thumb
HUDSwitchStateDirty/Clean  5 x 5 dots: amber when changed, dim grey at rest
SpeedArrow, PitchArrow     44 x 30 callout: rounded body over a 6-point arrow
OnIndicator, OffIndicator  6 x 6 button-face dots (green, dim grey)
PitchSliderTrackLeft/Fill/Right  the same groove as HUDSliderL/M/R
hud_digits_all       the digit strip both position readouts share: the
                     digits 0-9 side by side, 12 x 20 points each, filled
                     seven-segment figures in light ink

Run from anywhere: python3 resources/images/make-hud-images.py
"""
import math
import os
from png_writer import write_png

HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(d, r, s):
    """How much of a pixel at distance d lies inside radius r (s = scale)."""
    return max(0.0, min(1.0, (r - d) * s + 0.5))


def groove(part, s):
    w = {"L": 5, "M": 1, "R": 5}[part]
    h = 6
    r = 3.0

    def px(x, y):
        cx = (x + 0.5) / s
        cy = (y + 0.5) / s
        if part == "L":
            dx = max(0.0, r - cx)
        elif part == "R":
            dx = max(0.0, cx - (w - r))
        else:
            dx = 0.0
        d = math.hypot(dx, cy - h / 2)
        a = coverage(d, r, s)
        shade = 18 if cy < h / 2 else 40  # darker upper half: a groove
        return (shade, shade + 2, shade + 6, int(235 * a))
    return w * s, h * s, px


def disc(radius, fill, rim, s, size=14):
    def px(x, y):
        c = size / 2
        d = math.hypot((x + 0.5) / s - c, (y + 0.5) / s - c)
        a = coverage(d, radius, s)
        if a == 0:
            return (0, 0, 0, 0)
        col = rim if d > radius - 1.2 else fill
        return (col[0], col[1], col[2], int(255 * a))
    return size * s, size * s, px


def tick(s):
    return 1 * s, 5 * s, lambda x, y: (170, 178, 190, 255)


SEGMENTS = {  # a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle
    0: "abcdef", 1: "bc", 2: "abged", 3: "abgcd", 4: "fgbc",
    5: "afgcd", 6: "afgedc", 7: "abc", 8: "abcdefg", 9: "abcdfg",
}


def rounded_rect(w, h, r, col, s, top=0.0, bottom=None):
    """A rounded rectangle filling x 0..w, y top..bottom (points, y down)."""
    bottom = h if bottom is None else bottom

    def px(x, y):
        cx, cy = (x + 0.5) / s, (y + 0.5) / s
        dx = max(r - cx, 0.0, cx - (w - r))
        dy = max(top + r - cy, 0.0, cy - (bottom - r))
        a = coverage(math.hypot(dx, dy), r, s) if top <= cy <= bottom else 0.0
        return (col[0], col[1], col[2], int(col[3] * a))
    return w * s, h * s, px


def digit_strip(s, cell_w=12, cell_h=20, ink=(236, 240, 246)):
    """Ten seven-segment digits side by side; segments 2.4 points thick with
    bevelled ends, a 1-point gap where they meet."""
    t = 2.4
    x0, x1 = 1.5, cell_w - 1.5          # outer left and right edges
    y0, y1 = 1.0, cell_h - 1.0          # top and bottom (y down)
    ym = (y0 + y1) / 2

    def horizontal(cx, cy, xa, xb, yc):
        # a bar from xa to xb centred on yc, with pointed (bevelled) ends
        if abs(cy - yc) > t / 2:
            return 0.0
        inset = abs(cy - yc)
        return 1.0 if xa + 0.5 + inset <= cx <= xb - 0.5 - inset else 0.0

    def vertical(cx, cy, xc, ya, yb):
        if abs(cx - xc) > t / 2:
            return 0.0
        inset = abs(cx - xc)
        return 1.0 if ya + 0.5 + inset <= cy <= yb - 0.5 - inset else 0.0

    def segment(name, cx, cy):
        l, r = x0 + t / 2, x1 - t / 2
        top, mid, bottom = y0 + t / 2, ym, y1 - t / 2
        return {
            "a": lambda: horizontal(cx, cy, l, r, top),
            "b": lambda: vertical(cx, cy, r, top, mid),
            "c": lambda: vertical(cx, cy, r, mid, bottom),
            "d": lambda: horizontal(cx, cy, l, r, bottom),
            "e": lambda: vertical(cx, cy, l, mid, bottom),
            "f": lambda: vertical(cx, cy, l, top, mid),
            "g": lambda: horizontal(cx, cy, l, r, mid),
        }[name]()

    n = 3  # samples per pixel and axis, for smooth edges

    def px(x, y):
        d = x // (cell_w * s)
        lx = x - d * cell_w * s
        hit = 0
        for i in range(n):
            for j in range(n):
                cx = (lx + (i + 0.5) / n) / s
                cy = (y + (j + 0.5) / n) / s
                if any(segment(seg, cx, cy) for seg in SEGMENTS[d]):
                    hit += 1
        a = hit / (n * n)
        return (ink[0], ink[1], ink[2], int(round(255 * a)))
    return 10 * cell_w * s, cell_h * s, px


def callout(s):
    w, h, body = 44, 30, 24
    _, _, rect = rounded_rect(w, h, 5, (20, 24, 30, 230), s, 0, body)

    def px(x, y):
        c = rect(x, y)
        cx, cy = (x + 0.5) / s, (y + 0.5) / s
        if c[3] == 0 and body <= cy <= h and abs(cx - w / 2) <= (h - cy):
            return (20, 24, 30, 230)
        return c
    return w * s, h * s, px


def main():
    for s, suffix in ((1, ""), (2, "@2x")):
        images = {
            "HUDSliderL": groove("L", s),
            "HUDSliderM": groove("M", s),
            "HUDSliderR": groove("R", s),
            "HUDSliderKnob": disc(6.5, (235, 238, 242), (120, 128, 140), s),
            "HUDSliderIndicator": disc(3.0, (220, 224, 230), (220, 224, 230), s),
            "PitchSliderTickMark": tick(s),
            "PitchSliderTrackLeft": groove("L", s),
            "PitchSliderTrackFill": groove("M", s),
            "PitchSliderTrackRight": groove("R", s),
            "HUDSwitchBackground": rounded_rect(60, 30, 4, (14, 16, 20, 255), s),
            "HUDSwitchThumb": rounded_rect(58, 15, 3.5, (58, 64, 74, 255), s),
            "HUDSwitchStateDirty": disc(2.5, (255, 176, 40), (255, 176, 40), s, 5),
            "HUDSwitchStateClean": disc(2.5, (70, 76, 86), (70, 76, 86), s, 5),
            "SpeedArrow": callout(s),
            "PitchArrow": callout(s),
            "OnIndicator": disc(3, (90, 220, 110), (90, 220, 110), s, 6),
            "OffIndicator": disc(3, (70, 76, 86), (70, 76, 86), s, 6),
            "hud_digits_all": digit_strip(s),
        }
        for name, (w, h, px) in images.items():
            write_png(os.path.join(HERE, name + suffix + ".png"), w, h, px)


if __name__ == "__main__":
    main()
