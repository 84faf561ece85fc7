import { pixelColour, type Sprite } from './sprites';

/** One path per colour: each row's runs of same-coloured pixels as 1-unit-high rectangles. */
export function spritePaths(sprite: Sprite): { colour: string; d: string }[] {
  const byColour = new Map<string, string>();
  for (let row = 0; row < sprite.height; row += 1) {
    let column = 0;
    while (column < sprite.width) {
      const colour = pixelColour(sprite, column, row);
      let end = column + 1;
      while (end < sprite.width && pixelColour(sprite, end, row) === colour) end += 1;
      if (colour !== null) {
        const run = `M${String(column)} ${String(row)}h${String(end - column)}v1h-${String(end - column)}z`;
        byColour.set(colour, (byColour.get(colour) ?? '') + run);
      }
      column = end;
    }
  }
  return [...byColour].map(([colour, d]) => ({ colour, d }));
}
