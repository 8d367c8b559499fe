#!/usr/bin/env python3
"""Draws the artwork of the drag-song-here window and the welcome window.

Flat drawings of our own, at 1x, with the canvas and shapes of
generate_toolkit_images.py (plain Python). Run it again after changing a
drawing:

    python3 resources/images/make-welcome-images.py

What it makes (sizes in points = pixels):

- DropAreaNormal.png, 200 x 170: the idle drop area, a grey dashed rounded
  frame on a faint fill with two beamed notes in the middle.
- DropIcon.png, 200 x 170: the same frame in blue on a pale blue fill, no
  notes (the document sheet shows over it while a song is dragged in).
- DropDocument.png, 76 x 96: a white sheet with a folded corner, a blue
  note and three sound bars: the song being dropped or built.
- welcome{Video,KB,Support,Twitter,Facebook,Blog}.png, 24 x 24: the welcome
  window's link icons in one slate colour: a screen with a play mark, an
  open book, a life ring, a speech bubble, a heart, a pencil.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_toolkit_images import Canvas, circle, hex_colour, polygon, rounded_rect, segment  # noqa: E402

SLATE = hex_colour("5f6b7a")
BLUE = hex_colour("2f7fd0")


def ellipse(cx, cy, rx, ry, angle_degrees):
    a = math.radians(angle_degrees)
    ca, sa = math.cos(a), math.sin(a)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u, v = dx * ca + dy * sa, -dx * sa + dy * ca
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1

    return inside


def dashed_frame(x0, y0, x1, y1, r, width, dash):
    outer = rounded_rect(x0, y0, x1, y1, r)
    inner = rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, r - width)

    def inside(x, y):
        if not outer(x, y) or inner(x, y):
            return False
        in_corner = (x < x0 + r or x > x1 - r) and (y < y0 + r or y > y1 - r)
        if in_corner:
            return True
        along = x - x0 if (y < y0 + r or y > y1 - r) else y - y0
        return int(along // dash) % 2 == 0

    return inside


def beamed_notes(c, cx, cy, scale, colour):
    s = scale
    for dx in (-14, 14):
        c.fill(ellipse(cx + dx * s - 5 * s, cy + 18 * s, 8 * s, 5.6 * s, -22), colour)
        c.fill(segment(cx + dx * s + 2.2 * s, cy + 17 * s, cx + dx * s + 2.2 * s, cy - 20 * s, 2.6 * s), colour)
    c.fill(polygon([(cx - 13 * s, cy - 24 * s), (cx + 17.5 * s, cy - 30 * s),
                    (cx + 17.5 * s, cy - 22 * s), (cx - 13 * s, cy - 16 * s)]), colour)


def drop_area(active):
    c = Canvas(200, 170)
    c.fill(rounded_rect(4, 4, 196, 166, 18), hex_colour("e4f0fb") if active else hex_colour("f3f4f6"))
    c.fill(dashed_frame(4, 4, 196, 166, 18, 3, 11), BLUE if active else hex_colour("b4bac2"))
    if not active:
        beamed_notes(c, 100, 80, 1.25, hex_colour("c2c7ce"))
    return c


def drop_document():
    c = Canvas(76, 96)
    sheet = [(6, 4), (52, 4), (70, 22), (70, 92), (6, 92)]
    c.fill(polygon([(x + 1, y + 2) for x, y in sheet]), (0, 0, 0, 0.18))  # shadow
    c.fill(polygon(sheet), hex_colour("c9ced4"))
    c.fill(polygon([(7.5, 5.5), (51.4, 5.5), (68.5, 22.6), (68.5, 90.5), (7.5, 90.5)]), (1, 1, 1, 1))
    c.fill(polygon([(52, 4), (52, 22), (70, 22)]), hex_colour("dde1e6"))
    # A note, then sound bars under it.
    c.fill(ellipse(31, 48, 7, 5, -22), BLUE)
    c.fill(segment(37, 47, 37, 24, 2.6), BLUE)
    c.fill(polygon([(36, 23), (46, 29), (46, 34), (36, 28.5)]), BLUE)
    for i, h in enumerate((8, 14, 10, 18, 12, 7, 15, 9, 5)):
        x = 16 + i * 5
        c.fill(rounded_rect(x, 76 - h / 2, x + 3, 76 + h / 2, 1.5), hex_colour("8fbce8"))
    return c


def icon(draw):
    c = Canvas(24, 24)
    draw(c)
    return c


def video(c):
    c.fill(rounded_rect(2, 4, 22, 19, 3), SLATE)
    c.fill(polygon([(10, 8), (10, 15.5), (16, 11.75)]), (1, 1, 1, 1))
    c.fill(segment(8, 21.5, 16, 21.5, 1.6), SLATE)


def knowledge_base(c):
    c.fill(polygon([(2, 5), (11.2, 7), (11.2, 21), (2, 19)]), SLATE)
    c.fill(polygon([(22, 5), (12.8, 7), (12.8, 21), (22, 19)]), SLATE)
    for y in (10, 13.5):
        c.fill(segment(4.5, y, 9, y + 1, 1), (1, 1, 1, 0.9))
        c.fill(segment(19.5, y, 15, y + 1, 1), (1, 1, 1, 0.9))


def support(c):
    ring = lambda x, y: 4.3 ** 2 <= (x - 12) ** 2 + (y - 12) ** 2 <= 10 ** 2
    c.fill(ring, SLATE)
    for a in (45, 135, 225, 315):
        r = math.radians(a)
        bx, by = 12 + math.cos(r) * 7.2, 12 + math.sin(r) * 7.2
        c.fill(circle(bx, by, 2.4), (1, 1, 1, 1))
    c.fill(lambda x, y: 4.3 ** 2 <= (x - 12) ** 2 + (y - 12) ** 2 <= 5.3 ** 2, SLATE)


def speech(c):
    c.fill(rounded_rect(2, 3, 22, 17, 5), SLATE)
    c.fill(polygon([(6, 15), (6, 22), (12, 16)]), SLATE)
    for x in (7, 12, 17):
        c.fill(circle(x, 10, 1.6), (1, 1, 1, 1))


def heart(c):
    c.fill(circle(8, 9, 5), SLATE)
    c.fill(circle(16, 9, 5), SLATE)
    c.fill(polygon([(3.4, 11), (20.6, 11), (12, 21)]), SLATE)


def pencil(c):
    c.fill(polygon([(15.5, 3), (21, 8.5), (9, 20.5), (3.5, 15)]), SLATE)
    c.fill(polygon([(3.5, 15), (9, 20.5), (2.5, 21.5)]), hex_colour("9aa4b0"))
    c.fill(segment(14, 4.5, 19.5, 10, 1.2), (1, 1, 1, 0.85))
    c.fill(segment(12, 22, 21, 22, 1.4), SLATE)


def main():
    drop_area(False).save("DropAreaNormal")
    drop_area(True).save("DropIcon")
    drop_document().save("DropDocument")
    for name, draw in (("welcomeVideo", video), ("welcomeKB", knowledge_base), ("welcomeSupport", support),
                       ("welcomeTwitter", speech), ("welcomeFacebook", heart), ("welcomeBlog", pencil)):
        icon(draw).save(name)


if __name__ == "__main__":
    main()
