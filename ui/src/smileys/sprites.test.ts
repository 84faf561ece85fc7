import { describe, expect, it } from 'vitest';
import { spritePaths } from './paths';
import {
  FACE,
  FRAMES,
  HEART_RED,
  OUTLINE,
  pixelColour,
  SHADES_GREEN,
  SMILEYS,
  WHITE,
  type Sprite,
} from './sprites';

describe('the frames', () => {
  it.each<[string, Sprite, number, number, string | null]>([
    ['A: the outline at the top', FRAMES.A, 2, 0, OUTLINE],
    ['A: transparent corner', FRAMES.A, 0, 0, null],
    ['A: an eye', FRAMES.A, 2, 4, WHITE],
    ['B: the eyes are closed', FRAMES.B, 2, 4, FACE],
    ['B: rows not replaced stay', FRAMES.B, 3, 2, WHITE],
    ['laugh 1: a wide mouth', FRAMES.laugh1, 4, 8, WHITE],
    ['laugh 2: the brow row is plain', FRAMES.laugh2, 3, 2, FACE],
    ['wink 2: both upper rows plain', FRAMES.wink2, 3, 2, FACE],
    ['heart: white is red', FRAMES.heart, 3, 4, HEART_RED],
    ['heart: the outline stays', FRAMES.heart, 0, 2, OUTLINE],
    ['cool 1: the outline is green', FRAMES.cool1, 0, 3, SHADES_GREEN],
    ['cool 1: the shades are dark', FRAMES.cool1, 3, 3, OUTLINE],
    ['cool 2: the shades moved down', FRAMES.cool2, 3, 5, OUTLINE],
    ['cool 2: the face stays yellow', FRAMES.cool2, 3, 3, FACE],
  ])('%s', (_case, sprite, column, row, colour) => {
    expect(pixelColour(sprite, column, row)).toBe(colour);
  });

  it('a letter without a palette entry is not drawn', () => {
    const sprite: Sprite = { ...FRAMES.A, grid: ['aq........', ...FRAMES.A.grid.slice(1)] };
    expect(pixelColour(sprite, 1, 0)).toBeNull();
  });

  it.each(Object.entries(FRAMES))('%s: every frame is 10 by 10', (_name, sprite) => {
    expect(sprite.grid).toHaveLength(10);
    expect(sprite.grid.every((row) => row.length === 10)).toBe(true);
  });
});

describe('the set', () => {
  it('comes in picker order with its pace', () => {
    expect(SMILEYS.map((smiley) => [smiley.name, smiley.frames.length, smiley.frameMs])).toEqual([
      ['smile', 4, 300],
      ['laugh', 2, 240],
      ['wink', 2, 320],
      ['heart', 2, 420],
      ['cool', 2, 300],
      ['smile-static', 1, 0],
    ]);
  });

  it.each<[string, number, Sprite]>([
    ['smile', 1, FRAMES.B],
    ['smile', 2, FRAMES.A],
    ['heart', 1, FRAMES.A],
    ['smile-static', 0, FRAMES.B],
  ])('%s frame %i is a shared frame', (name, index, sprite) => {
    expect(SMILEYS.find((smiley) => smiley.name === name)?.frames[index]).toBe(sprite);
  });
});

/** The pixels the paths cover, read back from their "M x y h n v1 h-n z" runs. */
function coveredPixels(sprite: Sprite): Map<string, string> {
  const pixels = new Map<string, string>();
  for (const { colour, d } of spritePaths(sprite)) {
    for (const run of d.matchAll(/M(\d+) (\d+)h(\d+)v1h-(\d+)z/g)) {
      const [, x, y, length, back] = run.map(Number);
      expect(back).toBe(length);
      for (let column = x ?? 0; column < (x ?? 0) + (length ?? 0); column += 1) {
        const key = `${String(column)},${String(y)}`;
        expect(pixels.has(key)).toBe(false);
        pixels.set(key, colour);
      }
    }
  }
  return pixels;
}

describe('the drawing', () => {
  it.each(Object.entries(FRAMES))('%s: the paths cover exactly the drawn pixels', (_name, sprite) => {
    const expected = new Map<string, string>();
    for (let row = 0; row < 10; row += 1) {
      for (let column = 0; column < 10; column += 1) {
        const colour = pixelColour(sprite, column, row);
        if (colour !== null) expected.set(`${String(column)},${String(row)}`, colour);
      }
    }
    expect(coveredPixels(sprite)).toEqual(expected);
  });

  it('draws one path per colour', () => {
    expect(spritePaths(FRAMES.heart).map((path) => path.colour)).toEqual([OUTLINE, FACE, HEART_RED]);
  });
});
