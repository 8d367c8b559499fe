#!/usr/bin/env python3
"""Writes the window strip's button images, deterministically, at 1x and 2x:

TouchBarPlayTemplate     play triangle
TouchBarPauseTemplate    two pause bars
TouchBarPlayheadTemplate the playhead over the song overview: a dark
                         1.5-point line with a small cap on top, in a white
                         halo so that it stands out on every section
                         colour, 6 x 26 points
tcb_play_loop            play triangle with a small loop arrow
tcb_metronome            a metronome
tcb_transcription        the transcription playhead: a line with a
                         downward wedge
tcb_settings             three sliders

The glyphs are dark grey on a transparent ground (18 x 18 points), drawn by
sampling shapes 4 x 4 per pixel.

Run from anywhere: python3 resources/images/make-touchbar-images.py
"""
import math
import os
from png_writer import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
GLYPH = (0x3a, 0x3f, 0x46)
PLAYHEAD = (0x1d, 0x21, 0x26)


def in_triangle(px, py, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((px, py), a, b), side((px, py), b, c), side((px, py), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def rect(px, py, x, y, w, h):
    return x <= px < x + w and y <= py < y + h


def ring(px, py, cx, cy, r, t, a0, a1):
    d = math.hypot(px - cx, py - cy)
    ang = math.degrees(math.atan2(py - cy, px - cx)) % 360
    inside = a0 <= ang <= a1 if a0 <= a1 else (ang >= a0 or ang <= a1)
    return abs(d - r) <= t / 2 and inside


def play(px, py):
    return in_triangle(px, py, (5, 3), (5, 15), (15, 9))


def pause(px, py):
    return rect(px, py, 4.5, 3, 3.5, 12) or rect(px, py, 10, 3, 3.5, 12)


def play_loop(px, py):
    return (in_triangle(px, py, (2, 2), (2, 12), (10.5, 7))
            or ring(px, py, 12.5, 12.5, 3.6, 1.5, 200, 110)
            or in_triangle(px, py, (8.2, 11.2), (11.6, 11.2), (9.9, 14.6)))


def metronome(px, py):
    body = in_triangle(px, py, (9, 2), (3.5, 16), (14.5, 16)) and not in_triangle(px, py, (9, 5), (6, 14), (12, 14))
    # the pendulum arm, from the pivot up and to the right
    ax, ay, bx, by = 9, 13.5, 14, 3.5
    t = max(0, min(1, ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    arm = math.hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay))) <= 0.9
    return body or arm or rect(px, py, 3.5, 14, 11, 2)


def transcription(px, py):
    return rect(px, py, 8.2, 5, 1.6, 12) or in_triangle(px, py, (4.5, 1.5), (13.5, 1.5), (9, 7))


def settings(px, py):
    lines = any(rect(px, py, 2, y - 0.6, 14, 1.2) for y in (4, 9, 14))
    knobs = any(math.hypot(px - x, py - y) <= 2.1 for x, y in ((6, 4), (12, 9), (8, 14)))
    return lines or knobs


def playhead(px, py):
    return rect(px, py, 2.25, 0, 1.5, 26) or in_triangle(px, py, (0.5, 0), (5.5, 0), (3, 4))


def playhead_halo(px, py):
    return rect(px, py, 1.25, 0, 3.5, 26) or in_triangle(px, py, (-0.8, -0.5), (6.8, -0.5), (3, 5.4))


def write(name, shape, w, h, colour, halo=None):
    """The shape in `colour`; with a halo shape, the halo in white behind it."""
    for scale, suffix in ((1, ""), (2, "@2x")):
        def coverage(shape_, x, y):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    if shape_((x + (sx + 0.5) / 4) / scale, (y + (sy + 0.5) / 4) / scale):
                        hits += 1
            return hits / 16

        def pixel(x, y):
            a = coverage(shape, x, y)
            if not halo:
                return (*colour, round(255 * a))
            b = coverage(halo, x, y)
            alpha = a + b * (1 - a)
            if alpha == 0:
                return (0, 0, 0, 0)
            mix = [round((c * a + 255 * b * (1 - a)) / alpha) for c in colour]
            return (*mix, round(255 * alpha))
        write_png(os.path.join(HERE, name + suffix + ".png"), w * scale, h * scale, pixel)


write("TouchBarPlayTemplate", play, 18, 18, GLYPH)
write("TouchBarPauseTemplate", pause, 18, 18, GLYPH)
write("tcb_play_loop", play_loop, 18, 18, GLYPH)
write("tcb_metronome", metronome, 18, 18, GLYPH)
write("tcb_transcription", transcription, 18, 18, GLYPH)
write("tcb_settings", settings, 18, 18, GLYPH)
write("TouchBarPlayheadTemplate", playhead, 6, 26, PLAYHEAD, playhead_halo)
