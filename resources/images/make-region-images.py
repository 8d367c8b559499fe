#!/usr/bin/env python3
"""Writes the region bar's images deterministically (1x, y down, RGBA):

<Kind>Region, <Kind>RegionPressed   9 x 16 bar: rounded, the kind's colour
                                    translucent with a solid rim (pressed:
                                    fuller fill, light inner rim); stretched
                                    around the centre
<Kind>RegionMini, ...MiniPressed    9 x 16 pin: a flag head over a stem on
                                    the region's start (pressed: white rim)
<Kind>RegionTitle                   11 x 14 chip in a darker shade of the
                                    kind's colour (white text reads on it)
RegionTitleSelected                 11 x 14 white chip with a grey rim
InactiveRegion                      9 x 16 grey veil over inactive regions
RegionResizeHandle                  4 x 8 grip: two dark translucent lines
RemoveRegion                        16 x 16 bin, the strip's "Remove Region"
                                    icon when the theme has no edit-delete
Kinds: Marker (the generic "Region", 569DED), Verse (FAA43E), Chorus
(8C68D9), Bridge (51CFCC).

Run from anywhere: python3 resources/images/make-region-images.py
"""
import os
import png_writer

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # supersampling per axis for edge coverage


def write_png(name, width, height, pixel):
    def rounded(x, y):
        return tuple(int(round(v)) for v in pixel(x, y))
    png_writer.write_png(os.path.join(HERE, name + ".png"), width, height, rounded)


def hex_rgb(h):
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def shade(rgb, f):
    return tuple(c * f for c in rgb)


def inside_round_rect(px, py, x0, y0, x1, y1, r):
    if px < x0 or px > x1 or py < y0 or py > y1:
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def coverage(x, y, test):
    n = 0
    for sy in range(SS):
        for sx in range(SS):
            if test(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                n += 1
    return n / (SS * SS)


def over(dst, src, a):
    """src colour at alpha a over dst (r, g, b, alpha 0..1)."""
    dr, dg, db, da = dst
    out_a = a + da * (1 - a)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
    return (mix(src[0], dr), mix(src[1], dg), mix(src[2], db), out_a)


def layered(w, h, layers):
    """layers: list of (test, colour, alpha); returns a pixel function."""
    def pixel(x, y):
        acc = (0, 0, 0, 0)
        for test, colour, alpha in layers:
            c = coverage(x, y, test)
            if c > 0:
                acc = over(acc, colour, alpha * c)
        return (acc[0], acc[1], acc[2], acc[3] * 255)
    return pixel


def rr(x0, y0, x1, y1, r):
    return lambda px, py: inside_round_rect(px, py, x0, y0, x1, y1, r)


def ring(outer, inner):
    return lambda px, py: outer(px, py) and not inner(px, py)


KINDS = {"Marker": "569DED", "Verse": "FAA43E", "Chorus": "8C68D9", "Bridge": "51CFCC"}
WHITE = (255, 255, 255)

for kind, hexcolour in KINDS.items():
    c = hex_rgb(hexcolour)
    W, H = 9, 16
    outer = rr(0, 1, W, H - 1, 3)
    inner = rr(1, 2, W - 1, H - 2, 2)
    write_png(kind + "Region", W, H, layered(W, H, [(inner, c, 0.30), (ring(outer, inner), shade(c, 0.85), 0.95)]))
    inner2 = rr(2, 3, W - 2, H - 3, 1.5)
    write_png(kind + "RegionPressed", W, H, layered(W, H, [
        (inner, c, 0.62), (ring(inner, inner2), WHITE, 0.55), (ring(outer, inner), shade(c, 0.7), 1.0)]))
    # The pin: a stem on the centre column under a rounded flag head.
    head = rr(0.5, 1, W - 0.5, 8, 2.5)
    stem = lambda px, py: 3.5 <= px <= 5.5 and 1 <= py <= H - 1
    head_in = rr(1.5, 2, W - 1.5, 7, 1.5)
    write_png(kind + "RegionMini", W, H, layered(W, H, [(stem, shade(c, 0.85), 1.0), (head, shade(c, 0.85), 1.0)]))
    write_png(kind + "RegionMiniPressed", W, H, layered(W, H, [
        (stem, shade(c, 0.7), 1.0), (head, WHITE, 1.0), (head_in, c, 1.0)]))
    CW, CH = 11, 14
    write_png(kind + "RegionTitle", CW, CH, layered(CW, CH, [(rr(0, 0, CW, CH, 3), shade(c, 0.78), 1.0)]))

CW, CH = 11, 14
write_png("RegionTitleSelected", CW, CH, layered(CW, CH, [
    (rr(0, 0, CW, CH, 3), (150, 150, 150), 1.0), (rr(1, 1, CW - 1, CH - 1, 2), WHITE, 1.0)]))
W, H = 9, 16
write_png("InactiveRegion", W, H, layered(W, H, [(rr(0, 1, W, H - 1, 3), (70, 70, 70), 0.62)]))
write_png("RegionResizeHandle", 4, 8, layered(4, 8, [
    (lambda px, py: (0 <= px <= 1 or 3 <= px <= 4), (40, 40, 40), 0.55)]))
grey = (90, 90, 90)
write_png("RemoveRegion", 16, 16, layered(16, 16, [
    (lambda px, py: 3 <= px <= 13 and 3 <= py <= 4.5, grey, 1.0),
    (lambda px, py: 6.5 <= px <= 9.5 and 1.5 <= py <= 3, grey, 1.0),
    (ring(rr(4, 5, 12, 15, 1.5), rr(5.3, 5, 10.7, 13.7, 0.8)), grey, 1.0),
    (lambda px, py: (7.4 <= px <= 8.6) and 7 <= py <= 12.5, grey, 1.0),
]))
