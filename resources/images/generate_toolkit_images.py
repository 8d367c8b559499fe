#!/usr/bin/env python3
"""Draws the interface artwork of the view toolkit into this folder.

Flat drawings of our own, at 1x, anti-aliased by 4 x 4 supersampling; plain
Python (zlib) so it runs anywhere. Run it again after changing a drawing:

    python3 resources/images/generate_toolkit_images.py

What it makes (sizes in points = pixels):

- SegmentedControlEffects{On,Off}{N,P,Inactive}.png, 28 x 20: the effects
  toggle of the transport strip, a rounded button with three faders; on is
  blue with white faders, off is light grey with dark faders; P is the
  pressed form (darker), Inactive the form for a window in the background.
- EffectsPopUpButton{Left,Fill,Right,PullDownRight}{N,P}.png, 20 high: the
  effects panel's pop-up button in three parts (left cap 6 wide, fill 1 wide,
  right cap 18 wide with up/down arrows; the pull-down right cap with one
  down arrow), normal and pressed.
- EffectsCheckbox{Off,On}{N,P}.png, 16 x 16: the effects panel's check box,
  empty or blue with a white tick, normal and pressed.
- OrvoIntroVideoVolumeSliderSpeaker{Quiet,Loud}[P].png, 16 x 16: the
  welcome window's volume buttons, a speaker with one or three sound waves,
  normal and pressed.
- OrvoIntroVideoVolumeSliderTrack{Left,Fill,Right}.png, 4 high: the volume
  slider's grey track (caps 2 wide, fill 1 wide).
- OrvoIntroVideoVolumeSliderKnobN.png, 12 x 13: the volume slider's knob, a
  white disc with a grey rim and a faint shadow under it.
- EffectsMonoSliderTrack{Left,Fill,Right}.png, 4 high: the isolation panel's
  pan slider track, darker grey (caps 2 wide, fill 1 wide).
- EffectsMonoSliderKnob{N,P}.png, 14 x 15: its knob, a white disc with a
  blue rim (P: pressed, light grey with a darker rim) and a faint shadow.
"""

import math
import os
import struct
from png_writer import encode_png

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # subsamples per pixel along each axis


def hex_colour(h, alpha=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


class Canvas:
    """Straight RGBA floats; shapes are inside-tests in pixel coordinates (y down)."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def fill(self, inside, colour):
        r, g, b, a = colour
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                sa = a * hits / (SS * SS)
                dr, dg, db, da = self.px[y][x]
                oa = sa + da * (1 - sa)
                if oa <= 0:
                    continue
                self.px[y][x] = (
                    (r * sa + dr * da * (1 - sa)) / oa,
                    (g * sa + dg * da * (1 - sa)) / oa,
                    (b * sa + db * da * (1 - sa)) / oa,
                    oa,
                )

    def crop(self, x0, x1):
        c = Canvas(x1 - x0, self.h)
        c.px = [row[x0:x1] for row in self.px]
        return c

    def save(self, name):
        raw = b""
        for row in self.px:
            raw += b"\x00" + b"".join(
                struct.pack("4B", *(max(0, min(255, int(round(v * 255)))) for v in p)) for p in row
            )

        png = encode_png(self.w, self.h, raw)
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(png)


# ---- shapes


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2

    return inside


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def arc(cx, cy, r, width, half_angle_degrees):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2 or x <= cx:
            return False
        return abs(math.degrees(math.atan2(y - cy, x - cx))) <= half_angle_degrees

    return inside


def bordered(c, shape_outer, shape_inner, border, fill):
    c.fill(shape_outer, border)
    c.fill(shape_inner, fill)


# ---- the drawings


def effects_button(on, form):
    styles = {
        (False, "N"): ("F4F4F4", "B5B5B5", "5A5A5A"),
        (False, "P"): ("D6D6D6", "9A9A9A", "3A3A3A"),
        (False, "Inactive"): ("F7F7F7", "CFCFCF", "A8A8A8"),
        (True, "N"): ("2F7BE0", "2565BB", "FFFFFF"),
        (True, "P"): ("2462B8", "1C4F96", "E6E6E6"),
        (True, "Inactive"): ("BDBDBD", "ABABAB", "FFFFFF"),
    }
    fill, border, ink = styles[(on, form)]
    c = Canvas(28, 20)
    bordered(c, rounded_rect(0.5, 0.5, 27.5, 19.5, 4.5), rounded_rect(1.5, 1.5, 26.5, 18.5, 3.5),
             hex_colour(border), hex_colour(fill))
    for x, knob in ((9.5, 8.0), (14.0, 12.0), (18.5, 7.0)):
        c.fill(segment(x, 5.0, x, 15.0, 1.2), hex_colour(ink, 0.8))
        c.fill(rounded_rect(x - 2.2, knob - 1.3, x + 2.2, knob + 1.3, 0.8), hex_colour(ink))
    return c


def popup_button(pressed, pull_down):
    fill, border, ink = ("DADADA", "999999", "3A3A3A") if pressed else ("FAFAFA", "B8B8B8", "505050")
    c = Canvas(25, 20)
    bordered(c, rounded_rect(0.5, 1.5, 24.5, 18.5, 4.0), rounded_rect(1.5, 2.5, 23.5, 17.5, 3.0),
             hex_colour(border), hex_colour(fill))
    c.fill(segment(7.5, 5.0, 7.5, 15.0, 1.0), hex_colour(border, 0.6))
    if pull_down:
        c.fill(polyline([(13.0, 8.5), (15.5, 11.5), (18.0, 8.5)], 1.5), hex_colour(ink))
    else:
        c.fill(polyline([(13.0, 8.5), (15.5, 6.0), (18.0, 8.5)], 1.4), hex_colour(ink))
        c.fill(polyline([(13.0, 11.5), (15.5, 14.0), (18.0, 11.5)], 1.4), hex_colour(ink))
    return c


def checkbox(on, pressed):
    if on:
        fill, border = ("2462B8", "1C4F96") if pressed else ("2F7BE0", "2565BB")
    else:
        fill, border = ("E0E0E0", "7E7E7E") if pressed else ("FFFFFF", "9C9C9C")
    c = Canvas(16, 16)
    bordered(c, rounded_rect(1.5, 1.5, 14.5, 14.5, 3.0), rounded_rect(2.5, 2.5, 13.5, 13.5, 2.0),
             hex_colour(border), hex_colour(fill))
    if on:
        c.fill(polyline([(4.6, 8.2), (7.0, 10.7), (11.4, 5.3)], 1.8), hex_colour("FFFFFF"))
    return c


def speaker(loud, pressed):
    ink = hex_colour("3C3C3C" if pressed else "6E6E6E")
    c = Canvas(16, 16)
    c.fill(rounded_rect(1.5, 6.0, 5.0, 10.0, 0.6), ink)
    c.fill(polygon([(4.5, 6.0), (8.5, 2.5), (8.5, 13.5), (4.5, 10.0)]), ink)
    c.fill(arc(8.5, 8.0, 3.2, 1.3, 50), ink)
    if loud:
        c.fill(arc(8.5, 8.0, 5.3, 1.3, 52), ink)
    return c


def track():
    c = Canvas(5, 4)
    c.fill(rounded_rect(0.0, 0.0, 5.0, 4.0, 2.0), hex_colour("A8A8A8"))
    c.fill(rounded_rect(0.0, 0.0, 5.0, 1.0, 0.5), hex_colour("8F8F8F", 0.5))
    return c


def knob():
    # The disc sits in the top 12 rows; the bottom row holds its shadow, so
    # the disc is centred on the track (the slider places the knob image one
    # point low).
    c = Canvas(12, 13)
    c.fill(circle(6.0, 7.0, 5.6), hex_colour("000000", 0.18))
    bordered(c, circle(6.0, 6.0, 5.6), circle(6.0, 6.0, 4.7), hex_colour("8A8A8A"), hex_colour("FFFFFF"))
    return c


def mono_track():
    c = Canvas(5, 4)
    c.fill(rounded_rect(0.0, 0.0, 5.0, 4.0, 2.0), hex_colour("9A9A9A"))
    c.fill(rounded_rect(0.0, 0.0, 5.0, 1.0, 0.5), hex_colour("7A7A7A", 0.5))
    return c


def mono_knob(pressed):
    rim, fill = ("2565BB", "DADADA") if pressed else ("3B99FC", "FFFFFF")
    c = Canvas(14, 15)
    c.fill(circle(7.0, 8.0, 6.6), hex_colour("000000", 0.2))
    bordered(c, circle(7.0, 7.0, 6.6), circle(7.0, 7.0, 5.4), hex_colour(rim), hex_colour(fill))
    return c


def main():
    for on in (True, False):
        for form in ("N", "P", "Inactive"):
            effects_button(on, form).save("SegmentedControlEffects%s%s" % ("On" if on else "Off", form))
    for pressed in (False, True):
        form = "P" if pressed else "N"
        whole = popup_button(pressed, False)
        whole.crop(0, 6).save("EffectsPopUpButtonLeft" + form)
        whole.crop(6, 7).save("EffectsPopUpButtonFill" + form)
        whole.crop(7, 25).save("EffectsPopUpButtonRight" + form)
        popup_button(pressed, True).crop(7, 25).save("EffectsPopUpButtonPullDownRight" + form)
        for on in (False, True):
            checkbox(on, pressed).save("EffectsCheckbox%s%s" % ("On" if on else "Off", form))
        suffix = "P" if pressed else ""
        speaker(False, pressed).save("OrvoIntroVideoVolumeSliderSpeakerQuiet" + suffix)
        speaker(True, pressed).save("OrvoIntroVideoVolumeSliderSpeakerLoud" + suffix)
    t = track()
    t.crop(0, 2).save("OrvoIntroVideoVolumeSliderTrackLeft")
    t.crop(2, 3).save("OrvoIntroVideoVolumeSliderTrackFill")
    t.crop(3, 5).save("OrvoIntroVideoVolumeSliderTrackRight")
    knob().save("OrvoIntroVideoVolumeSliderKnobN")
    m = mono_track()
    m.crop(0, 2).save("EffectsMonoSliderTrackLeft")
    m.crop(2, 3).save("EffectsMonoSliderTrackFill")
    m.crop(3, 5).save("EffectsMonoSliderTrackRight")
    mono_knob(False).save("EffectsMonoSliderKnobN")
    mono_knob(True).save("EffectsMonoSliderKnobP")


if __name__ == "__main__":
    main()
