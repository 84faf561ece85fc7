#!/usr/bin/env python3
"""Draws the unread-count badges badge-0.png ... badge-99.png.

    generate.py           (re)write the badges and contact-sheet.png (the sheet needs Pillow)
    generate.py --check   exit 1 when a committed badge differs from what this script draws

Each badge is a 64 x 64 palette PNG with transparency: a cyan disc with the count in dark navy.
The digits come from the stroke font below, never from an installed font, so every machine draws
the same pixels. Everything except the contact sheet uses the standard library only.
"""

from __future__ import annotations

import argparse
import math
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
CONTACT_SHEET = HERE / "contact-sheet.png"
TRAY_LOGO = REPO / "assets" / "logo" / "tray-32.png"

SIZE = 64
HIGHEST_COUNT = 99
DISC_RGB = (0x00, 0xE5, 0xFF)
INK_RGB = (0x0B, 0x1E, 0x33)

# Coverage is measured on a SUPERSAMPLE x SUPERSAMPLE grid inside every pixel, then rounded to
# COVERAGE_STEPS levels: that many partial entries per colour keep the palette small.
SUPERSAMPLE = 4
COVERAGE_STEPS = 8

# Digit boxes (outer edge of the ink, in pixels) and pen radius. The host shrinks a badge to
# 16 x 16 for the tray, a quarter in each direction: a stroke of 7 px becomes almost two pixels
# there, while the counters of 0, 6, 8 and 9 keep 6 px or more so that they do not fill in.
SINGLE_DIGIT = {"width": 24, "height": 38, "pen": 3.75}
DOUBLE_DIGIT = {"width": 20, "height": 35, "pen": 3.5, "gap": 4}
# Smallest distance, in pixels, between any ink and the edge of the disc.
INK_MARGIN = 3.0


def badge_path(count: int) -> Path:
    return HERE / f"badge-{count}.png"


# ---------------------------------------------------------------------------
# Stroke font: every digit is a few centre lines in a w x h box (y grows downwards), drawn with
# a round pen. Curves are sampled into short segments.

ARC_STEPS = 24


def arc(cx: float, cy: float, rx: float, ry: float, start: float, end: float) -> list[tuple[float, float]]:
    """Points of an elliptical arc; angles in degrees, 0 = right, 90 = down."""
    points = []
    for step in range(ARC_STEPS + 1):
        angle = math.radians(start + (end - start) * step / ARC_STEPS)
        # Snapped to 1/256 px: the last bit of cos and sin may differ between C libraries, and
        # that must not move a sample across a pen's edge.
        x, y = cx + rx * math.cos(angle), cy + ry * math.sin(angle)
        points.append((round(x * 256) / 256, round(y * 256) / 256))
    return points


def glyph_strokes(digit: int, w: float, h: float) -> list[list[tuple[float, float]]]:
    if digit == 0:
        ry = w * 0.55
        return [arc(w / 2, ry, w / 2, ry, 180, 360) + arc(w / 2, h - ry, w / 2, ry, 0, 180) + [(0, ry)]]
    if digit == 1:
        stem = w * 0.6
        return [[(w * 0.08, h * 0.24), (stem, 0), (stem, h)], [(w * 0.1, h), (w, h)]]
    if digit == 2:
        bowl = w / 2
        top = arc(w / 2, bowl, w / 2, bowl, 165, 385)
        return [top + [(0, h), (w, h)]]
    if digit == 3:
        ry = h * 0.29
        cy = h - ry
        bowl = arc(w / 2, cy, w / 2, ry, 270, 500)
        return [[(0, 0), (w, 0), (w * 0.42, cy - ry)] + bowl]
    if digit == 4:
        stem, bar = w * 0.72, h * 0.68
        return [[(stem, h), (stem, 0), (0, bar), (w, bar)]]
    if digit == 5:
        ry = h * 0.29
        cy = h - ry
        bowl = arc(w / 2, cy, w / 2, ry, 222, 500)
        return [[(w, 0), (w * 0.04, 0), bowl[0]] + bowl[1:]]
    if digit in (6, 9):
        ry = h * 0.29
        cy = h - ry
        loop = arc(w / 2, cy, w / 2, ry, 0, 360)
        hook = [(0, cy)] + arc(w * 0.55, h * 0.33, w * 0.55, h * 0.33, 180, 292)
        strokes = [loop, hook]
        if digit == 9:
            strokes = [[(w - x, h - y) for x, y in stroke] for stroke in strokes]
        return strokes
    if digit == 7:
        return [[(0, 0), (w, 0), (w * 0.32, h)]]
    if digit == 8:
        top_ry = h * 0.235
        bottom_ry = h * 0.265
        return [
            arc(w / 2, top_ry, w * 0.43, top_ry, 0, 360),
            arc(w / 2, h - bottom_ry, w / 2, bottom_ry, 0, 360),
        ]
    raise ValueError(f"no glyph for {digit}")


# ---------------------------------------------------------------------------
# Coverage masks on the supersampled grid (GRID x GRID cells, one byte each: 1 = ink)

GRID = SIZE * SUPERSAMPLE


def stamp_segment(mask: bytearray, a: tuple[float, float], b: tuple[float, float], pen: float) -> None:
    """Marks every sample within pen of the segment a-b (a capsule), in pixel coordinates."""
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length_sq = dx * dx + dy * dy
    pen_sq = pen * pen
    first_x = max(0, math.floor((min(ax, bx) - pen) * SUPERSAMPLE))
    last_x = min(GRID - 1, math.ceil((max(ax, bx) + pen) * SUPERSAMPLE))
    first_y = max(0, math.floor((min(ay, by) - pen) * SUPERSAMPLE))
    last_y = min(GRID - 1, math.ceil((max(ay, by) + pen) * SUPERSAMPLE))
    for sy in range(first_y, last_y + 1):
        py = (sy + 0.5) / SUPERSAMPLE
        row = sy * GRID
        for sx in range(first_x, last_x + 1):
            px = (sx + 0.5) / SUPERSAMPLE
            t = 0.0 if length_sq == 0 else ((px - ax) * dx + (py - ay) * dy) / length_sq
            t = 0.0 if t < 0 else (1.0 if t > 1 else t)
            ex, ey = px - (ax + t * dx), py - (ay + t * dy)
            if ex * ex + ey * ey <= pen_sq:
                mask[row + sx] = 1


def ink_mask(count: int) -> bytearray:
    mask = bytearray(GRID * GRID)
    text = str(count)
    style = SINGLE_DIGIT if len(text) == 1 else DOUBLE_DIGIT
    width, height, pen = style["width"], style["height"], style["pen"]
    gap = style.get("gap", 0)
    total = len(text) * width + (len(text) - 1) * gap
    # Whole-pixel origins keep every copy of a digit identical.
    left = (SIZE - total) // 2
    top = (SIZE - height) // 2
    for index, character in enumerate(text):
        origin_x = left + index * (width + gap) + pen
        origin_y = top + pen
        for stroke in glyph_strokes(int(character), width - 2 * pen, height - 2 * pen):
            points = [(origin_x + x, origin_y + y) for x, y in stroke]
            for a, b in zip(points, points[1:]):
                stamp_segment(mask, a, b, pen)
    return mask


def disc_mask() -> bytearray:
    mask = bytearray(GRID * GRID)
    centre = SIZE / 2
    radius_sq = (SIZE / 2) ** 2
    for sy in range(GRID):
        dy = (sy + 0.5) / SUPERSAMPLE - centre
        for sx in range(GRID):
            dx = (sx + 0.5) / SUPERSAMPLE - centre
            if dx * dx + dy * dy <= radius_sq:
                mask[sy * GRID + sx] = 1
    return mask


def pixel_coverage(mask: bytearray) -> list[int]:
    """Coverage of every pixel, rounded to 0 ... COVERAGE_STEPS."""
    samples = SUPERSAMPLE * SUPERSAMPLE
    levels = []
    for y in range(SIZE):
        for x in range(SIZE):
            hits = 0
            for sy in range(y * SUPERSAMPLE, (y + 1) * SUPERSAMPLE):
                start = sy * GRID + x * SUPERSAMPLE
                hits += sum(mask[start : start + SUPERSAMPLE])
            levels.append((hits * COVERAGE_STEPS + samples // 2) // samples)
    return levels


# ---------------------------------------------------------------------------
# Palette and pixels


def build_palette() -> list[tuple[int, int, int, int]]:
    """Disc colour at rising alpha, then disc blended towards ink, fully opaque.

    Even the transparent entry carries the disc colour: a scaler that does not premultiply
    alpha would otherwise pull a dark fringe into the edge."""
    palette = []
    for level in range(COVERAGE_STEPS + 1):
        palette.append((*DISC_RGB, round(255 * level / COVERAGE_STEPS)))
    for level in range(1, COVERAGE_STEPS + 1):
        share = level / COVERAGE_STEPS
        palette.append(tuple(round(d + (i - d) * share) for d, i in zip(DISC_RGB, INK_RGB)) + (255,))
    return palette


PALETTE = build_palette()
OPAQUE_DISC = COVERAGE_STEPS


def badge_indices(count: int, disc_levels: list[int]) -> list[int]:
    """Palette index of every pixel; fails when the ink comes too close to the disc's edge."""
    ink_levels = pixel_coverage(ink_mask(count))
    centre = SIZE / 2
    indices = list(disc_levels)
    for position, ink in enumerate(ink_levels):
        if ink == 0:
            continue
        x, y = position % SIZE + 0.5, position // SIZE + 0.5
        if math.hypot(x - centre, y - centre) > SIZE / 2 - INK_MARGIN:
            sys.exit(f"badge {count}: the digits reach into the disc's rim; shrink the digit boxes")
        indices[position] = OPAQUE_DISC + ink
    return indices


# ---------------------------------------------------------------------------
# PNG


def encode_palette_png(indices: list[int]) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        raw += bytes(indices[y * SIZE : (y + 1) * SIZE])
    alphas = bytes(entry[3] for entry in PALETTE)
    # Entries after the last transparent one are opaque by default.
    alphas = alphas[: max(i for i, a in enumerate(alphas) if a != 255) + 1]
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
        + chunk(b"PLTE", b"".join(bytes(entry[:3]) for entry in PALETTE))
        + chunk(b"tRNS", alphas)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


class PngError(Exception):
    pass


def unfilter(raw: bytes, width_bytes: int, height: int, pixel_bytes: int) -> list[bytearray]:
    rows, previous = [], bytearray(width_bytes)
    for y in range(height):
        start = y * (width_bytes + 1)
        if start + width_bytes + 1 > len(raw):
            raise PngError("image data is truncated")
        kind = raw[start]
        line = bytearray(raw[start + 1 : start + 1 + width_bytes])
        for i in range(width_bytes):
            left = line[i - pixel_bytes] if i >= pixel_bytes else 0
            up = previous[i]
            corner = previous[i - pixel_bytes] if i >= pixel_bytes else 0
            if kind == 0:
                break
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else (up if pb <= pc else corner))) & 0xFF
            else:
                raise PngError(f"unknown row filter {kind}")
        rows.append(line)
        previous = line
    return rows


def decode_palette_png(data: bytes) -> tuple[int, int, list[tuple[int, int, int, int]]]:
    """Width, height and the palette-resolved RGBA of every pixel of a palette PNG.

    Anything but a non-interlaced palette image with transparency is refused: that is what the
    badges must be."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise PngError("not a PNG file")
    position, idat = 8, bytearray()
    header = palette = alphas = None
    while position + 8 <= len(data):
        (length,) = struct.unpack(">I", data[position : position + 4])
        kind = data[position + 4 : position + 8]
        body = data[position + 8 : position + 8 + length]
        if len(body) != length:
            raise PngError("chunk is truncated")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i : i + 3]) for i in range(0, length - length % 3, 3)]
        elif kind == b"tRNS":
            alphas = bytes(body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        position += 12 + length
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if colour != 3:
        raise PngError(f"colour type {colour}, not a palette image")
    if interlace != 0:
        raise PngError("interlaced")
    if depth not in (1, 2, 4, 8):
        raise PngError(f"bit depth {depth}")
    if palette is None:
        raise PngError("no palette")
    if alphas is None:
        raise PngError("no transparency chunk")
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as error:
        raise PngError(f"image data does not inflate: {error}") from None
    rows = unfilter(raw, (width * depth + 7) // 8, height, 1)
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    pixels = []
    for line in rows:
        for x in range(width):
            byte = line[x // per_byte]
            index = (byte >> (8 - depth * (x % per_byte + 1))) & mask
            if index >= len(palette):
                raise PngError(f"pixel uses palette entry {index} of {len(palette)}")
            alpha = alphas[index] if index < len(alphas) else 255
            pixels.append((*palette[index], alpha))
    return width, height, pixels


def same_picture(path: Path, expected: bytes) -> str | None:
    """None when the file shows the expected picture, else why not."""
    if not path.exists():
        return "missing"
    try:
        actual = decode_palette_png(path.read_bytes())
    except PngError as error:
        return str(error)
    want = decode_palette_png(expected)
    if actual[:2] != want[:2]:
        return f"{actual[0]} x {actual[1]} pixels"
    if actual[2] != want[2]:
        differing = sum(1 for a, b in zip(actual[2], want[2]) if a != b)
        return f"pixels differ: {differing}"
    return None


# ---------------------------------------------------------------------------
# Contact sheet (for people; not checked)


def write_contact_sheet() -> bool:
    try:
        from PIL import Image
    except ImportError:
        print("Pillow is missing: contact sheet not written (apt-get install python3-pil)", file=sys.stderr)
        return False
    badges = {count: Image.open(badge_path(count)).convert("RGBA") for count in range(HIGHEST_COUNT + 1)}
    columns, cell = 10, 72
    width = columns * cell + 8
    grid_height = (HIGHEST_COUNT // columns + 1) * cell + 8
    # Counts worth a close look at tray size: narrow and wide digits, closed counters.
    small_counts = [1, 4, 8, 9, 10, 11, 18, 38, 46, 66, 88, 99]
    tile_columns, tile_width, tile_height = 6, width // 6, 204
    logo = Image.open(TRAY_LOGO).convert("RGBA") if TRAY_LOGO.exists() else Image.new("RGBA", (32, 32))
    tile_rows = (len(small_counts) + tile_columns - 1) // tile_columns
    sheet = Image.new("RGBA", (width, grid_height + tile_rows * tile_height), (255, 255, 255, 255))
    for count, picture in badges.items():
        sheet.alpha_composite(picture, (8 + (count % columns) * cell, 8 + (count // columns) * cell))
    for position, count in enumerate(small_counts):
        x = (position % tile_columns) * tile_width + 8
        y = grid_height + (position // tile_columns) * tile_height
        # Scaled as the host scales it for the tray.
        small = badges[count].resize((16, 16), Image.BILINEAR)
        sheet.paste((36, 39, 46, 255), (x, y, x + 36, y + 20))
        sheet.alpha_composite(small, (x + 2, y + 2))
        sheet.alpha_composite(small, (x + 40, y + 2))
        sheet.alpha_composite(small.resize((64, 64), Image.NEAREST), (x, y + 24))
        # On the tray logo, bottom-right with one pixel of margin; 1:1 and magnified.
        tray = logo.copy()
        tray.alpha_composite(small, (31 - 16, 31 - 16))
        sheet.alpha_composite(tray, (x + 72, y + 24))
        sheet.alpha_composite(tray.resize((96, 96), Image.NEAREST), (x, y + 100))
    sheet.save(CONTACT_SHEET, optimize=True)
    return True


# ---------------------------------------------------------------------------


def build_badges() -> dict[Path, bytes]:
    disc_levels = pixel_coverage(disc_mask())
    return {
        badge_path(count): encode_palette_png(badge_indices(count, disc_levels))
        for count in range(HIGHEST_COUNT + 1)
    }


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--check", action="store_true", help="compare the committed badges with the drawing")
    args = parser.parse_args()

    files = build_badges()
    if args.check:
        problems = [(path, same_picture(path, data)) for path, data in files.items()]
        stale = [f"{path.relative_to(REPO)}: {why}" for path, why in problems if why]
        # A badge no count draws any more is stale too.
        for path in sorted(HERE.glob("badge-*.png")):
            if path not in files:
                stale.append(f"{path.relative_to(REPO)}: not drawn")
        if stale:
            print("out of date (run assets/badges/generate.py):", *stale, sep="\n  ", file=sys.stderr)
            return 1
        print("the badges match the drawing")
        return 0

    for path, data in files.items():
        if same_picture(path, data) is not None:
            path.write_bytes(data)
    write_contact_sheet()
    return 0


if __name__ == "__main__":
    sys.exit(main())
