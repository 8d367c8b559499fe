#!/usr/bin/env python3
"""Writes the note lane's bar images at 2x, deterministically:

NoteLeftN, NoteFillN, NoteRightN                  a slate-blue bar 8 points high:
                                                  rounded 2-point caps, a 1-point fill
NoteSelectedLeftN, NoteSelectedFillN, NoteSelectedRightN
                                                  the same bar in the selection's rose

Each bar has a darker rim and a lighter top half so it reads against the
spectrogram. Run from anywhere: python3 resources/images/make-note-bar-images.py
"""
import os
from png_writer import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 2
HEIGHT = 8
CAP = 2
RADIUS = 2.0


def clamp(v):
    return max(0.0, min(1.0, v))


def bar(part, body, rim):
    width = {"Left": CAP, "Fill": 1, "Right": CAP}[part]

    def px(x, y):
        cx = (x + 0.5) / SCALE
        cy = (y + 0.5) / SCALE
        # Distance outside the rounded end (caps only); the fill is straight.
        if part == "Left":
            dx = max(0.0, RADIUS - cx)
        elif part == "Right":
            dx = max(0.0, cx - (width - RADIUS))
        else:
            dx = 0.0
        dy = max(0.0, RADIUS - cy, cy - (HEIGHT - RADIUS))
        d = (dx * dx + dy * dy) ** 0.5
        inside = clamp((RADIUS - d) * SCALE + 0.5) if (dx or dy) else 1.0
        # Rim: the outer half point.
        edge = min(cy, HEIGHT - cy) if part == "Fill" else min(cy, HEIGHT - cy, RADIUS - d + 0.0 if (dx or dy) else 9)
        if part == "Left":
            edge = min(edge, cx)
        if part == "Right":
            edge = min(edge, width - cx)
        colour = rim if edge < 0.75 else body
        if edge >= 0.75 and cy < HEIGHT / 2:  # y runs down in the file: the top half is lighter
            colour = tuple(min(255, int(c + (255 - c) * 0.18)) for c in colour)
        return bytes((colour[0], colour[1], colour[2], int(round(255 * inside))))

    return width * SCALE, HEIGHT * SCALE, px


def main():
    sets = {
        "Note": ((88, 118, 168), (36, 52, 84)),
        "NoteSelected": ((228, 87, 120), (140, 34, 62)),
    }
    for prefix, (body, rim) in sets.items():
        for part in ("Left", "Fill", "Right"):
            w, h, px = bar(part, body, rim)
            write_png(os.path.join(HERE, "%s%sN@2x.png" % (prefix, part)), w, h, px)


if __name__ == "__main__":
    main()
