#!/usr/bin/python3
"""Draws the status window's picture, resources/LOGO_NOVOSTYLENEV.jpg (448 x 263).

The window shows it unscaled from (1, 1) and prints on top of it, in dark grey (#4A4A4A): the task
line (client rows 110-141), the progress bar (150), the strip (178-189), the buttons (208-232) and
the version line (240-253). So the product name sits in a dark band at the top and everything from
row 96 down is light and plain.

The build embeds the committed JPEG; run this only to change the picture:
    /usr/bin/python3 tools/make-logo.py [output.jpg]
Needs Pillow (Debian: python3-pil) and the DejaVu fonts (fonts-dejavu-core).
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 448, 263
SCALE = 4  # drawn this much larger, then reduced: smooth edges without blur
BAND = 92  # height of the dark band with the name
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BAND_LEFT = (22, 52, 86)     # deep blue, left end of the band
BAND_RIGHT = (38, 88, 138)   # lighter blue, right end
ACCENT = (64, 164, 216)      # the line under the band
BODY = (246, 247, 249)       # the light part behind the window's lines
NAME = (255, 255, 255)


def s(value):
    return value * SCALE


def draw():
    image = Image.new("RGB", (s(WIDTH), s(HEIGHT)), BODY)
    pen = ImageDraw.Draw(image)
    # The band: a left-to-right gradient, one column at a time.
    for x in range(s(WIDTH)):
        t = x / (s(WIDTH) - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(BAND_LEFT, BAND_RIGHT))
        pen.line([(x, 0), (x, s(BAND) - 1)], fill=colour)
    pen.rectangle([0, s(BAND), s(WIDTH) - 1, s(BAND + 3) - 1], fill=ACCENT)
    # A quiet mark before the name: two nested rounded squares, the inner one an arrow's head
    # pointing down (something is brought in).
    mark_left, mark_top, mark = 28, 24, 44
    pen.rounded_rectangle([s(mark_left), s(mark_top), s(mark_left + mark), s(mark_top + mark)],
                          radius=s(9), outline=NAME, width=s(3))
    cx = mark_left + mark / 2
    pen.rectangle([s(cx - 3), s(mark_top + 10), s(cx + 3), s(mark_top + 24)], fill=ACCENT)
    pen.polygon([(s(cx - 11), s(mark_top + 22)), (s(cx + 11), s(mark_top + 22)), (s(cx), s(mark_top + 34))],
                fill=ACCENT)
    # The product name, its cap height centred in the band.
    font = ImageFont.truetype(FONT, s(34))
    left, top, right, bottom = pen.textbbox((0, 0), "vtLoader", font=font)
    pen.text((s(88) - left, s(BAND) / 2 - (bottom + top) / 2), "vtLoader", font=font, fill=NAME)
    return image.resize((WIDTH, HEIGHT), Image.LANCZOS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "LOGO_NOVOSTYLENEV.jpg")
    # Full colour resolution (no chroma subsampling) keeps the white letters' edges clean.
    draw().save(output, "JPEG", quality=95, subsampling=0, optimize=True)


if __name__ == "__main__":
    main()
