#!/usr/bin/env python3
"""Writes the spectrogram view's two images, deterministically:

FullOctGrid.png  4 x 96 RGBA, one octave of note rows for the octave-grid
                 shader. Image row k (top first) is k points above a C;
                 every note row is 8 points: a faint line at each row's
                 lower edge, a stronger one at C, and a light shade over
                 the rows of the black keys. Transparent elsewhere.
wfbg.png         16 x 4 RGBA, the gradient strip the flat content samples
                 by column: light grey at column 0 rising to opaque white at
                 column 15 (the downbeat lines and the bottom line sample
                 column 15, so they keep their own colour).

Run from anywhere: python3 resources/images/make-images.py
"""
import os
from png_writer import write_png

HERE = os.path.dirname(os.path.abspath(__file__))


NOTE_HEIGHT = 8
BLACK_KEYS = {1, 3, 6, 8, 10}


def octave_grid(x, y):
    note = y // NOTE_HEIGHT
    if y == 0:
        return (0, 0, 0, 72)  # the octave's C
    if y % NOTE_HEIGHT == 0:
        return (0, 0, 0, 22)  # a note row's lower edge
    if note in BLACK_KEYS:
        return (0, 0, 0, 10)
    return (0, 0, 0, 0)


def gradient_strip(x, y):
    level = 0xE8 + (0xFF - 0xE8) * x // 15
    return (level, level, level, 255)


if __name__ == "__main__":
    write_png(os.path.join(HERE, "FullOctGrid.png"), 4, 96, octave_grid)
    write_png(os.path.join(HERE, "wfbg.png"), 16, 4, gradient_strip)
