#!/usr/bin/env python3
"""Writes the notation area's and the marker flags' images, deterministically:

TABHandle                                the split view's divider grip, 36 x 6
SegmentedControlNotation{On,Off}{N,P,Inactive}
                                         the notation toggle, 32 x 22: a rounded
                                         button with a five-line staff; "On" blue,
                                         "Off" grey, "P" darker (pressed),
                                         "Inactive" paler (window not main)
{Generic,Chorus,Verse,Bridge}Marker{N,P} the marker flags, 15 x 18: a rounded
                                         tab with a point at the bottom, tinted
                                         per kind (the letter is drawn by code)

Shapes are supersampled 4 x 4 per pixel. Run from anywhere:
python3 resources/images/make-notation-and-marker-images.py
"""
import os
from png_writer import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4


def in_round_rect(px, py, x0, y0, x1, y1, r):
    if px < x0 or px > x1 or py < y0 or py > y1:
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(width, height, layers):
    """layers: [(inside(px, py) -> bool, (r, g, b, a))], painted in order."""
    def pixel(x, y):
        acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
        for sy in range(SS):
            for sx in range(SS):
                px, py = x + (sx + 0.5) / SS, y + (sy + 0.5) / SS
                c = [0.0, 0.0, 0.0, 0.0]
                for inside, (r, g, b, a) in layers:
                    if inside(px, py):
                        a /= 255.0
                        c = [r / 255.0 * a + c[0] * (1 - a), g / 255.0 * a + c[1] * (1 - a),
                             b / 255.0 * a + c[2] * (1 - a), a + c[3] * (1 - a)]
                for i in range(4):
                    acc[i] += c[i]
        n = SS * SS
        a = acc[3] / n
        if a <= 0:
            return (0, 0, 0, 0)
        return tuple(int(round(min(1.0, v / n / a) * 255)) for v in acc[:3]) + (int(round(a * 255)),)
    return pixel


def tab_handle():
    w, h = 36, 6
    layers = [(lambda x, y: in_round_rect(x, y, 0.5, 0.5, w - 0.5, h - 0.5, 2.5), (150, 150, 150, 255)),
              (lambda x, y: in_round_rect(x, y, 1.5, 1.5, w - 1.5, h - 1.5, 1.5), (214, 214, 214, 255))]
    for gx in (14, 18, 22):
        layers.append((lambda x, y, gx=gx: gx - 0.5 <= x <= gx + 0.5 and 1.5 <= y <= h - 1.5, (120, 120, 120, 255)))
    write_png(os.path.join(HERE, "TABHandle.png"), w, h, render(w, h, layers))


def notation_toggle(name, face, rim, ink):
    w, h = 32, 22
    layers = [(lambda x, y: in_round_rect(x, y, 0.5, 0.5, w - 0.5, h - 0.5, 4), rim),
              (lambda x, y: in_round_rect(x, y, 1.5, 1.5, w - 1.5, h - 1.5, 3), face)]
    for i in range(5):
        ly = 6 + 2.5 * i
        layers.append((lambda x, y, ly=ly: 7 <= x <= w - 7 and ly <= y <= ly + 1, ink))
    write_png(os.path.join(HERE, name + ".png"), w, h, render(w, h, layers))


def marker_flag(name, face, rim):
    w, h = 15, 18

    def body(x, y, inset):
        # A rounded tab from the top to y 14, narrowing to a point at 17.5.
        if in_round_rect(x, y, 0.5 + inset, 0.5 + inset, w - 0.5 - inset, 14 - inset, 3 - inset):
            return True
        if 13 <= y <= 17.5 - inset:
            half = (17.5 - inset - y) * (w / 2 - 0.5 - inset) / 4.5
            return abs(x - w / 2) <= half
        return False
    layers = [(lambda x, y: body(x, y, 0), rim), (lambda x, y: body(x, y, 1), face)]
    write_png(os.path.join(HERE, name + ".png"), w, h, render(w, h, layers))


def shade(rgb, f, a=255):
    return tuple(int(max(0, min(255, c * f))) for c in rgb) + (a,)


if __name__ == "__main__":
    tab_handle()
    blue, grey = (86, 150, 230), (200, 200, 200)
    for state, on, off in (("N", shade(blue, 1.0), shade(grey, 1.0)), ("P", shade(blue, 0.75), shade(grey, 0.8)),
                           ("Inactive", shade((190, 210, 235), 1.0), shade((225, 225, 225), 1.0))):
        notation_toggle("SegmentedControlNotationOn" + state, on, shade(on[:3], 0.7),
                        (255, 255, 255, 235) if state != "Inactive" else (255, 255, 255, 200))
        notation_toggle("SegmentedControlNotationOff" + state, off, shade(off[:3], 0.7), (90, 90, 90, 230))
    # Light tints that keep the kind's letter colour readable on them.
    kinds = {"Generic": (196, 204, 214), "Chorus": (206, 190, 235), "Verse": (176, 206, 232), "Bridge": (172, 222, 216)}
    for kind, tint in kinds.items():
        marker_flag(kind + "MarkerN", shade(tint, 1.0), shade(tint, 0.6))
        marker_flag(kind + "MarkerP", shade(tint, 0.8), shade(tint, 0.45))
