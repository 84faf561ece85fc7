#!/usr/bin/env python3
"""Builds every status artefact from catalogue.json and the pixel grids in pixel_grids.py.

    generate.py                 write the PNG and SVG icons, the interface's TypeScript data
                                modules and contact-sheet.png (the sheet needs Pillow)
    generate.py --check         exit 1 when any committed icon or TypeScript module differs
                                from what the grids and the catalogue give
    generate.py --cpp OUT.hpp   write the C++ catalogue table (run by the build)

Only the contact sheet needs anything beyond the standard library.
"""

from __future__ import annotations

import argparse
import json
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
CATALOGUE_PATH = HERE / "catalogue.json"
TS_DIR = REPO / "ui" / "src" / "status"
TS_CATALOGUE = TS_DIR / "catalogueData.generated.ts"
TS_ICONS = TS_DIR / "iconSvgs.generated.ts"
CONTACT_SHEET = HERE / "contact-sheet.png"

ICON_SIZE = 100


def pixel_grids():
    # Imported on demand: writing the C++ table needs only the catalogue. No bytecode cache is
    # left in the source tree.
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(HERE))
    import pixel_grids as grids

    return grids


# ---------------------------------------------------------------------------
# Catalogue


def load_catalogue() -> dict:
    catalogue = json.loads(CATALOGUE_PATH.read_text(encoding="utf-8"))
    problems = []
    ids = set()
    for row in catalogue["standardStatuses"]:
        if not row["file"].endswith(".png"):
            problems.append(f"standard status {row['id']}: file must end in .png")
        if row["id"] in ids:
            problems.append(f"standard status {row['id']} appears twice")
        ids.add(row["id"])
    ids = set()
    for row in catalogue["xStatuses"]:
        if not row["file"].endswith(".png"):
            problems.append(f"x-status {row['id']}: file must end in .png")
        if row["id"] in ids:
            problems.append(f"x-status {row['id']} appears twice")
        ids.add(row["id"])
    if problems:
        sys.exit("catalogue.json: " + "; ".join(problems))
    return catalogue


def stem(file_name: str) -> str:
    return file_name[: -len(".png")]


def icon_sets(catalogue: dict) -> list[tuple[str, str, str]]:
    """(folder, key, caption) of every icon, standard ones first."""
    standard = [("standard", stem(r["file"]), r["label"]) for r in catalogue["standardStatuses"]]
    standard.append(("standard", stem(catalogue["offlineIcon"]), "offline"))
    extended = [("xstatuses", stem(r["file"]), r["label"]) for r in catalogue["xStatuses"]]
    extended.append(("xstatuses", stem(catalogue["birthdayIcon"]), "Birthday balloon"))
    return standard + extended


# ---------------------------------------------------------------------------
# Pixel art


def parse_colour(text: str) -> tuple[int, int, int, int]:
    text = text.lstrip("#")
    if len(text) == 6:
        text += "ff"
    return tuple(int(text[i : i + 2], 16) for i in range(0, 8, 2))  # type: ignore[return-value]


def render_cells(key: str) -> list[list[tuple[int, int, int, int] | None]]:
    """The icon as a square of cells (None = transparent), its layers painted in order."""
    grids = pixel_grids()
    spec = grids.ICONS[key]
    palette = dict(grids.PALETTE)
    palette.update(spec.get("palette", {}))
    size = grids.GRID
    cells: list[list[tuple[int, int, int, int] | None]] = [[None] * size for _ in range(size)]
    for layer_index, layer in enumerate(spec["layers"]):
        rows = [line for line in layer.strip("\n").split("\n")]
        if len(rows) != size or any(len(r) != size for r in rows):
            sys.exit(f"{key}: layer {layer_index} is not {size} rows of {size} cells")
        for y, row in enumerate(rows):
            for x, symbol in enumerate(row):
                if symbol == ".":
                    continue
                if symbol == " ":
                    cells[y][x] = None
                    continue
                if symbol not in palette:
                    sys.exit(f"{key}: symbol {symbol!r} has no colour")
                cells[y][x] = parse_colour(palette[symbol])
    return cells


def png_bytes(cells) -> bytes:
    scale = ICON_SIZE // len(cells)
    raw = bytearray()
    for row in cells:
        line = bytearray()
        for cell in row:
            line += bytes(cell if cell else (0, 0, 0, 0)) * scale
        for _ in range(scale):
            raw.append(0)
            raw += line
    return encode_png(ICON_SIZE, ICON_SIZE, bytes(raw))


def encode_png(width: int, height: int, filtered_rows: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(filtered_rows, 9))
        + chunk(b"IEND", b"")
    )


def decode_png_pixels(data: bytes) -> tuple[int, int, bytes] | None:
    """Width, height and unfiltered RGBA rows of an 8-bit RGBA PNG; None for anything else."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    position, idat, width, height = 8, b"", 0, 0
    while position < len(data):
        (length,) = struct.unpack(">I", data[position : position + 4])
        kind = data[position + 4 : position + 8]
        body = data[position + 8 : position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                return None
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        out += line
        previous = line
    return width, height, bytes(out)


def svg_text(cells) -> str:
    """Filled paths, one per colour; cells of a colour merged into rectangles."""
    scale = ICON_SIZE // len(cells)
    size = len(cells)
    colours: dict[tuple[int, int, int, int], list[tuple[int, int, int, int]]] = {}
    done = [[False] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            colour = cells[y][x]
            if colour is None or done[y][x]:
                continue
            width = 1
            while x + width < size and cells[y][x + width] == colour and not done[y][x + width]:
                width += 1
            height = 1
            while y + height < size and all(
                cells[y + height][x + i] == colour and not done[y + height][x + i] for i in range(width)
            ):
                height += 1
            for dy in range(height):
                for dx in range(width):
                    done[y + dy][x + dx] = True
            colours.setdefault(colour, []).append((x, y, width, height))
    paths = []
    for colour, rects in colours.items():
        fill = "#%02x%02x%02x" % colour[:3]
        opacity = "" if colour[3] == 255 else ' fill-opacity="%.3g"' % (colour[3] / 255)
        d = "".join(
            f"M{x * scale} {y * scale}h{w * scale}v{h * scale}h-{w * scale}z" for x, y, w, h in rects
        )
        paths.append(f'<path fill="{fill}"{opacity} d="{d}"/>')
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100" '
        'shape-rendering="crispEdges">' + "".join(paths) + "</svg>"
    )


# ---------------------------------------------------------------------------
# Outputs


def ts_string(text: str) -> str:
    escaped = text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n")
    return f"'{escaped}'"


# The interface's files are checked by prettier (print width 110, single quotes, trailing commas);
# the generated modules are written in the form it keeps, so formatting never makes them stale.
PRINT_WIDTH = 110

GENERATED_NOTE = "// Generated by assets/statuses/generate.py from assets/statuses/catalogue.json; do not edit.\n"


def ts_object(fields: list[tuple[str, str]], indent: str) -> str:
    one_line = indent + "{ " + ", ".join(f"{name}: {value}" for name, value in fields) + " },"
    if len(one_line) <= PRINT_WIDTH:
        return one_line
    inner = "".join(f"{indent}  {name}: {value},\n" for name, value in fields)
    return f"{indent}{{\n{inner}{indent}}},"


def ts_pair(first: str, second: str, indent: str) -> str:
    one_line = f"{indent}[{first}, {second}],"
    if len(one_line) <= PRINT_WIDTH:
        return one_line
    return f"{indent}[\n{indent}  {first},\n{indent}  {second},\n{indent}],"


def typescript_catalogue(catalogue: dict) -> str:
    lines = [GENERATED_NOTE, "import type { StandardStatus, XStatus } from './types';", ""]
    lines.append(f"export const DEFAULT_STATUS_LABEL = {ts_string(catalogue['defaultLabel'])};")
    lines.append(f"export const STANDARD_ICON_FOLDER = {ts_string(catalogue['standardFolder'])};")
    lines.append(f"export const X_STATUS_ICON_FOLDER = {ts_string(catalogue['xStatusFolder'])};")
    lines.append(f"export const OFFLINE_ICON_FILE = {ts_string(catalogue['offlineIcon'])};")
    lines.append(f"export const BIRTHDAY_ICON_FILE = {ts_string(catalogue['birthdayIcon'])};")
    lines.append("")
    lines.append("export const STANDARD_STATUSES: readonly StandardStatus[] = [")
    for row in catalogue["standardStatuses"]:
        fields = [(name, ts_string(row[name])) for name in ("id", "label", "file", "show")]
        if "statusText" in row:
            fields.append(("statusText", ts_string(row["statusText"])))
        lines.append(ts_object(fields, "  "))
    lines.append("];")
    lines.append("")
    lines.append("export const X_STATUSES: readonly XStatus[] = [")
    for row in catalogue["xStatuses"]:
        lines.append(ts_object([(name, ts_string(row[name])) for name in ("id", "file", "label")], "  "))
    lines.append("];")
    lines.append("")
    lines.append("// Icon key of a raw show or status word; every other word gets the online icon.")
    lines.append("export const ICON_KEY_FOR_SHOW: ReadonlyMap<string, string> = new Map([")
    for value, key in catalogue["iconForShow"].items():
        lines.append(ts_pair(ts_string(value), ts_string(key), "  "))
    lines.append("]);")
    return "\n".join(lines) + "\n"


def typescript_icons(svgs: dict[str, dict[str, str]]) -> str:
    lines = [GENERATED_NOTE]
    for name, folder in (("STANDARD_ICON_SVGS", "standard"), ("X_STATUS_ICON_SVGS", "xstatuses")):
        lines.append(f"export const {name}: ReadonlyMap<string, string> = new Map([")
        for key, svg in svgs[folder].items():
            lines.append(ts_pair(ts_string(key), ts_string(svg), "  "))
        lines.append("]);")
        lines.append("")
    return "\n".join(lines[:-1]) + "\n"


def cpp_string(text: str) -> str:
    return json.dumps(text, ensure_ascii=False)


def cpp_catalogue(catalogue: dict) -> str:
    lines = [
        "// Generated by assets/statuses/generate.py from assets/statuses/catalogue.json; do not edit.",
        "#pragma once",
        "",
        '#include "client/presence/status_catalogue.hpp"',
        "",
        "#include <array>",
        "",
        "namespace veltra::presence::catalogue_data {",
        "",
        f"inline constexpr std::string_view DEFAULT_LABEL = {cpp_string(catalogue['defaultLabel'])};",
        f"inline constexpr std::string_view STANDARD_FOLDER = {cpp_string(catalogue['standardFolder'])};",
        f"inline constexpr std::string_view X_STATUS_FOLDER = {cpp_string(catalogue['xStatusFolder'])};",
        f"inline constexpr std::string_view OFFLINE_ICON = {cpp_string(catalogue['offlineIcon'])};",
        f"inline constexpr std::string_view BIRTHDAY_ICON = {cpp_string(catalogue['birthdayIcon'])};",
        "",
        f"inline constexpr std::array<StandardStatus, {len(catalogue['standardStatuses'])}> STANDARD_ROWS{{{{",
    ]
    for row in catalogue["standardStatuses"]:
        text = cpp_string(row["statusText"]) if "statusText" in row else "std::nullopt"
        lines.append(
            f"    {{{cpp_string(row['id'])}, {cpp_string(row['label'])}, {cpp_string(row['file'])}, "
            f"{cpp_string(row['show'])}, {text}}},"
        )
    lines.append("}};")
    lines.append("")
    lines.append(f"inline constexpr std::array<XStatus, {len(catalogue['xStatuses'])}> X_STATUS_ROWS{{{{")
    for row in catalogue["xStatuses"]:
        lines.append(f"    {{{cpp_string(row['id'])}, {cpp_string(row['file'])}, {cpp_string(row['label'])}}},")
    lines.append("}};")
    lines.append("")
    lines.append(
        f"inline constexpr std::array<ShowIcon, {len(catalogue['iconForShow'])}> ICON_FOR_SHOW{{{{"
    )
    for value, key in catalogue["iconForShow"].items():
        lines.append(f"    {{{cpp_string(value)}, {cpp_string(key)}}},")
    lines.append("}};")
    lines.append("")
    lines.append("}  // namespace veltra::presence::catalogue_data")
    return "\n".join(lines) + "\n"


def build_outputs(catalogue: dict) -> dict[Path, bytes]:
    files: dict[Path, bytes] = {}
    svgs: dict[str, dict[str, str]] = {"standard": {}, "xstatuses": {}}
    for folder, key, _caption in icon_sets(catalogue):
        if key not in pixel_grids().ICONS:
            sys.exit(f"no pixel grid for icon {key}")
        cells = render_cells(key)
        svg = svg_text(cells)
        svgs[folder][key] = svg
        files[HERE / folder / f"{key}.png"] = png_bytes(cells)
        files[HERE / folder / f"{key}.svg"] = (svg + "\n").encode()
    files[TS_CATALOGUE] = typescript_catalogue(catalogue).encode()
    files[TS_ICONS] = typescript_icons(svgs).encode()
    return files


def same_content(path: Path, expected: bytes) -> bool:
    if not path.exists():
        return False
    actual = path.read_bytes()
    if path.suffix != ".png":
        return actual == expected
    # Compare pixels, not bytes: another zlib may compress the same picture differently.
    return decode_png_pixels(actual) == decode_png_pixels(expected)


def write_contact_sheet(catalogue: dict) -> bool:
    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError:
        print("Pillow is missing: contact sheet not written (apt-get install python3-pil)", file=sys.stderr)
        return False
    font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    font = ImageFont.truetype(font_path, 13)
    small = ImageFont.truetype(font_path, 11)
    icons = icon_sets(catalogue)
    columns, cell_w, cell_h = 6, 250, 150
    rows = (len(icons) + columns - 1) // columns
    sheet = Image.new("RGBA", (columns * cell_w, rows * cell_h), (255, 255, 255, 255))
    draw = ImageDraw.Draw(sheet)
    for index, (folder, key, caption) in enumerate(icons):
        picture = Image.open(HERE / folder / f"{key}.png").convert("RGBA")
        ox, oy = (index % columns) * cell_w, (index // columns) * cell_h
        # Dark and light backgrounds: the interface has both themes.
        draw.rectangle([ox + 4, oy + 4, ox + 44, oy + 104], fill=(36, 39, 46, 255))
        for x in (ox + 11, ox + 56):
            sheet.alpha_composite(picture.resize((16, 16), Image.LANCZOS), (x + 5, oy + 20))
            sheet.alpha_composite(picture.resize((26, 26), Image.LANCZOS), (x, oy + 60))
        sheet.alpha_composite(picture, (ox + 100, oy + 4))
        draw.text((ox + 8, oy + 110), caption, font=font, fill=(0, 0, 0, 255))
        draw.text((ox + 8, oy + 128), key, font=small, fill=(110, 110, 110, 255))
    sheet.save(CONTACT_SHEET, optimize=True)
    return True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare the committed files with the grids")
    parser.add_argument("--cpp", type=Path, help="write the C++ catalogue table to this path")
    args = parser.parse_args()

    catalogue = load_catalogue()
    if args.cpp:
        args.cpp.parent.mkdir(parents=True, exist_ok=True)
        args.cpp.write_text(cpp_catalogue(catalogue), encoding="utf-8")
        return 0

    files = build_outputs(catalogue)
    if args.check:
        stale = [str(path.relative_to(REPO)) for path, data in files.items() if not same_content(path, data)]
        # A picture left behind by a removed or renamed key is stale too.
        for folder in ("standard", "xstatuses"):
            for path in sorted((HERE / folder).glob("*")):
                if path not in files:
                    stale.append(str(path.relative_to(REPO)))
        if stale:
            print("out of date (run assets/statuses/generate.py):", *stale, sep="\n  ", file=sys.stderr)
            return 1
        print(f"{len(files)} generated files match the grids and the catalogue")
        return 0

    for path, data in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        if not same_content(path, data):
            path.write_bytes(data)
    write_contact_sheet(catalogue)
    return 0


if __name__ == "__main__":
    sys.exit(main())
