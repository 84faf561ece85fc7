#!/usr/bin/env node
// Regenerates the logo bitmaps from veltra.svg, the one drawn source:
//   window-icon-<size>.png  the mark on the dark rounded square (window and taskbar icon; tray-32.png is the 32 size)
//   tray-32.png             the same at 32 x 32, RGBA
//   tray-32.rgba            its raw pixels (32 * 32 * 4 = 4096 bytes, rows top to bottom) for the tray
// Needs rsvg-convert (Debian package librsvg2-bin). Run from anywhere: node assets/logo/generate.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const WINDOW_ICON_SIZES = [16, 24, 48, 64, 128, 256, 512];
const TILE_COLOUR = '#070b14';
const TILE_RADIUS = 10;

/** The mark placed on the rounded tile, sharing the 48-unit square of the logo. */
function tileSvg(logo) {
  const open = logo.match(/<svg\b[^>]*>/);
  const close = logo.lastIndexOf('</svg>');
  if (!open || close < 0) throw new Error('veltra.svg: no <svg> element');
  const attributes = open[0].slice(4, -1);
  const body = logo.slice(open.index + open[0].length, close);
  const keep = (name) => attributes.match(new RegExp(`\\s${name}="[^"]*"`))?.[0] ?? '';
  const strokeAttributes = ['fill', 'stroke-width', 'stroke-linecap', 'stroke-linejoin'].map(keep).join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">\n` +
    `  <rect width="48" height="48" rx="${TILE_RADIUS}" fill="${TILE_COLOUR}"/>\n` +
    `  <g${strokeAttributes}>${body}</g>\n` +
    `</svg>\n`
  );
}

function rasterize(svgPath, size, outPath) {
  execFileSync('rsvg-convert', ['--width', String(size), '--height', String(size), '--output', outPath, svgPath]);
}

/** Decodes an 8-bit, non-interlaced PNG into RGBA rows (what rsvg-convert writes). */
function decodePngRgba(bytes) {
  const signature = '89504e470d0a1a0a';
  if (bytes.subarray(0, 8).toString('hex') !== signature) throw new Error('not a PNG');
  let offset = 8;
  let width = 0;
  let height = 0;
  let colourType = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const chunk = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      const bitDepth = chunk[8];
      colourType = chunk[9];
      if (bitDepth !== 8 || chunk[12] !== 0 || (colourType !== 6 && colourType !== 2)) {
        throw new Error(`unsupported PNG layout (depth ${bitDepth}, colour type ${colourType})`);
      }
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const channels = colourType === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? line[x - channels] : 0;
      const up = previous[x];
      const upLeft = x >= channels ? previous[x - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = left;
      else if (filter === 2) predictor = up;
      else if (filter === 3) predictor = (left + up) >> 1;
      else if (filter === 4) {
        const estimate = left + up - upLeft;
        const toLeft = Math.abs(estimate - left);
        const toUp = Math.abs(estimate - up);
        const toUpLeft = Math.abs(estimate - upLeft);
        predictor = toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft;
      } else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
      line[x] = (line[x] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x += 1) {
      line.copy(pixels, (y * width + x) * 4, x * channels, x * channels + channels);
      if (channels === 3) pixels[(y * width + x) * 4 + 3] = 0xff;
    }
    previous = line;
  }
  return { width, height, pixels };
}

const logo = readFileSync(join(here, 'veltra.svg'), 'utf8');
const scratch = mkdtempSync(join(tmpdir(), 'veltra-logo-'));
try {
  const tilePath = join(scratch, 'window-icon.svg');
  writeFileSync(tilePath, tileSvg(logo));
  for (const size of WINDOW_ICON_SIZES) rasterize(tilePath, size, join(here, `window-icon-${size}.png`));

  const trayPng = join(here, 'tray-32.png');
  rasterize(tilePath, 32, trayPng);
  const tray = decodePngRgba(readFileSync(trayPng));
  if (tray.width !== 32 || tray.height !== 32) throw new Error('tray bitmap is not 32 x 32');
  writeFileSync(join(here, 'tray-32.rgba'), tray.pixels);
  console.log(`[logo] wrote window icons (${WINDOW_ICON_SIZES.join(', ')}) and the 32 x 32 tray bitmap`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
