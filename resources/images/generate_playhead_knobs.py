#!/usr/bin/env python3
"""Draws the four playhead knob images (normal and pressed, for the playhead
and the transcription playhead) at 1x and 2x: a rounded tab narrowing to a
point at the bottom, where the line starts. 15 x 16 points. Run from this
folder; needs only the Python standard library."""
from png_writer import encode_png

WIDTH, HEIGHT = 15, 16
SUPERSAMPLE = 4

KNOBS = {
    "TimelineKnob": (0x00, 0x76, 0xFF),
    "TimelineKnobPressed": (0x00, 0x55, 0xC2),
    "TranscriptionKnob": (0xDB, 0x48, 0xDA),
    "TranscriptionKnobPressed": (0xA8, 0x2E, 0xA7),
}


def inside(x, y):
    """The knob's outline in points, y down from the top."""
    top, body_bottom, radius = 0.5, 9.5, 3.0
    left, right = 0.5, WIDTH - 0.5
    if y < top or y > HEIGHT:
        return False
    if y <= body_bottom:
        if not left <= x <= right:
            return False
        # Rounded top corners.
        cy = top + radius
        for cx in (left + radius, right - radius):
            if y < cy and abs(x - cx) > 0 and (x < left + radius if cx < WIDTH / 2 else x > right - radius):
                return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
        return True
    # The point: from the body's full width down to the centre.
    t = (y - body_bottom) / (HEIGHT - body_bottom)
    return abs(x - WIDTH / 2) <= (right - left) / 2 * (1 - t) + 0.5 * t


def render(colour, scale):
    w, h = WIDTH * scale, HEIGHT * scale
    rows = []
    n = SUPERSAMPLE
    for py in range(h):
        row = bytearray([0])  # filter: none
        for px in range(w):
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / scale
                    y = (py + (sy + 0.5) / n) / scale
                    hits += inside(x, y)
            alpha = round(255 * hits / (n * n))
            # A lighter band across the top of the tab.
            r, g, b = colour
            if py < 3 * scale:
                r, g, b = (min(255, c + 28) for c in (r, g, b))
            row += bytes((r, g, b, alpha))
        rows.append(bytes(row))
    return w, h, b"".join(rows)


if __name__ == "__main__":
    for name, colour in KNOBS.items():
        for scale, suffix in ((1, ""), (2, "@2x")):
            with open(f"{name}{suffix}.png", "wb") as f:
                f.write(encode_png(*render(colour, scale)))
