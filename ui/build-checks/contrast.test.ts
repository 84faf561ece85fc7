// @vitest-environment node
// Every text colour of the theme against every surface it is drawn on meets WCAG 2.1 AA (4.5:1 for
// body text), in both themes. Light values that are not given fall back to the dark ones.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(resolve(import.meta.dirname, '../src/styles/theme.css'), 'utf8');

function tokensOf(selector: RegExp): Record<string, string> {
  const block = css.match(selector)?.[1] ?? '';
  const tokens: Record<string, string> = {};
  for (const [, name, value] of block.matchAll(/(--[\w-]+):\s*(#[0-9a-fA-F]{6})\b/g)) {
    if (name !== undefined && value !== undefined) tokens[name] = value;
  }
  return tokens;
}

const dark = tokensOf(/body\.dark\s*\{([^}]*)\}/);
const themes = { dark, light: { ...dark, ...tokensOf(/body\.light\s*\{([^}]*)\}/) } };

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = Number.parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * (r ?? 0) + 0.7152 * (g ?? 0) + 0.0722 * (b ?? 0);
}

function contrast(a: string, b: string): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return ((high ?? 0) + 0.05) / ((low ?? 0) + 0.05);
}

const TEXTS = [
  '--text',
  '--text-muted',
  '--text-faint',
  '--text-self',
  '--text-dim',
  '--accent',
  '--active-accent',
];
const SURFACES = ['--sidebar', '--chat', '--chatHeader', '--input', '--hover', '--base-20', '--base-40'];

describe('the theme meets WCAG AA contrast', () => {
  it('reads the tokens', () => {
    expect(Object.keys(dark).length).toBeGreaterThan(20);
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21);
  });

  it.each(Object.entries(themes))('%s: every text on every surface is at least 4.5:1', (_, tokens) => {
    const short: string[] = [];
    for (const text of TEXTS) {
      for (const surface of SURFACES) {
        const [fg, bg] = [tokens[text], tokens[surface]];
        if (fg === undefined || bg === undefined) throw new Error(`${text} or ${surface} missing`);
        const ratio = contrast(fg, bg);
        if (ratio < 4.5) short.push(`${text} on ${surface}: ${ratio.toFixed(2)}`);
      }
    }
    expect(short).toEqual([]);
  });
});
