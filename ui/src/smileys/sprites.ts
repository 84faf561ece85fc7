// The smiley set: every frame is the base face with a few rows swapped and, for some, colours changed.

/** One frame: rows of pixel letters, each letter drawn in its palette colour. */
export interface Sprite {
  readonly width: number;
  readonly height: number;
  /** Letter → colour; a letter without an entry (and "." or a blank) is transparent. */
  readonly palette: Readonly<Record<string, string>>;
  /** `height` rows of `width` letters; letter x of row y is the pixel at column x, row y. */
  readonly grid: readonly string[];
}

export interface Smiley {
  /** Lower-case letters, digits and "-"; written between two colons in a message. */
  readonly name: string;
  /** Played in order and repeated. */
  readonly frames: readonly Sprite[];
  /** Time per frame; 0 for a still smiley. */
  readonly frameMs: number;
}

const SIZE = 10;

export const OUTLINE = '#2b2b2b';
export const FACE = '#f5c518';
export const WHITE = '#ffffff';
export const HEART_RED = '#ff5252';
export const SHADES_GREEN = '#a3e635';

const BASE_PALETTE: Readonly<Record<string, string>> = { a: OUTLINE, y: FACE, w: WHITE };

const FACE_ROWS: readonly string[] = [
  '..aaaa....',
  '.ayyyyya..',
  'ayywyywya.',
  'ayyyyyyya.',
  'aywyaywya.',
  'ayyyyyyya.',
  '.ayywyya..',
  '.ayyyyyya.',
  '..ayyya...',
  '...aaa....',
];

/** The base face with the given rows replaced and palette entries overridden. */
function frame(
  rows: Readonly<Record<number, string>>,
  overrides: Readonly<Record<string, string>> = {},
): Sprite {
  return {
    width: SIZE,
    height: SIZE,
    palette: { ...BASE_PALETTE, ...overrides },
    grid: FACE_ROWS.map((row, index) => rows[index] ?? row),
  };
}

const SHADES = { w: OUTLINE, a: SHADES_GREEN };

export const FRAMES = {
  A: frame({}),
  B: frame({ 4: 'ayyyyyyya.' }),
  laugh1: frame({ 2: 'ayywwyyya.', 4: 'ayywwyyya.', 6: '.ayywwya..', 8: '..aywya...' }),
  laugh2: frame({ 2: 'ayyyyyyya.', 4: 'ayywwyyya.', 6: '.ayywwya..', 8: '..aywya...' }),
  wink1: frame({ 4: 'ayyyyyyya.', 6: '.ayywwya..' }),
  wink2: frame({ 2: 'ayyyyyyya.', 4: 'ayyyyyyya.', 6: '.ayywwya..' }),
  heart: frame({ 2: 'ayywwyyya.', 4: 'ayywwyyya.', 6: '.ayywwya..' }, { w: HEART_RED }),
  cool1: frame({ 2: 'ayyyyyyya.', 3: 'ayywwyyya.', 4: 'ayyyyyyya.', 6: '.ayywwya..' }, SHADES),
  cool2: frame({ 2: 'ayyyyyyya.', 4: 'ayyyyyyya.', 5: 'ayywwyyya.', 6: '.ayywwya..' }, SHADES),
} as const satisfies Record<string, Sprite>;

/** In picker order. */
export const SMILEYS: readonly Smiley[] = [
  { name: 'smile', frames: [FRAMES.A, FRAMES.B, FRAMES.A, FRAMES.B], frameMs: 300 },
  { name: 'laugh', frames: [FRAMES.laugh1, FRAMES.laugh2], frameMs: 240 },
  { name: 'wink', frames: [FRAMES.wink1, FRAMES.wink2], frameMs: 320 },
  { name: 'heart', frames: [FRAMES.heart, FRAMES.A], frameMs: 420 },
  { name: 'cool', frames: [FRAMES.cool1, FRAMES.cool2], frameMs: 300 },
  { name: 'smile-static', frames: [FRAMES.B], frameMs: 0 },
];

const BY_NAME: ReadonlyMap<string, Smiley> = new Map(SMILEYS.map((smiley) => [smiley.name, smiley]));

export function smileyNamed(name: string): Smiley | undefined {
  return BY_NAME.get(name);
}

/** What a message carries for a smiley: its name between two colons. */
export function smileyCode(name: string): string {
  return `:${name}:`;
}

/** A frameMs of 0 on a smiley with several frames still plays them, at this pace. */
export const DEFAULT_FRAME_MS = 300;

export function frameDuration(smiley: Smiley): number {
  return smiley.frameMs > 0 ? smiley.frameMs : DEFAULT_FRAME_MS;
}

export function isAnimated(smiley: Smiley): boolean {
  return smiley.frames.length > 1;
}

/** The colour of the pixel at (column, row), or null where nothing is drawn. */
export function pixelColour(sprite: Sprite, column: number, row: number): string | null {
  const letter = sprite.grid[row]?.[column];
  if (letter === undefined || letter === '.' || letter === ' ') return null;
  return sprite.palette[letter] ?? null;
}
