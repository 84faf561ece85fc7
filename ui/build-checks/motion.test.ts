// @vitest-environment node
// An idle window must be able to stop drawing: no style sheet of the page animates without end, every
// animation pauses while the window is hidden, and reduced motion ends them all at once.
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { HIDDEN_WINDOW_CLASS } from '../src/visibility';
import { allRules, endlessAnimations, parseRules, selectorsOf } from './css';

const sourceRoot = resolve(import.meta.dirname, '../src');
const stylesheets = readdirSync(sourceRoot, { recursive: true, encoding: 'utf8' })
  .filter((path) => path.endsWith('.css'))
  .sort()
  .map((path): [string, string] => [path, readFileSync(join(sourceRoot, path), 'utf8')]);
const rules = stylesheets.flatMap(([, css]) => [...allRules(parseRules(css))]);

describe('the reader of style sheets', () => {
  it.each([
    ['a shorthand', '.spin { animation: spin 1s linear infinite; }'],
    ['the iteration count', '.spin{animation-name:spin;animation-iteration-count:INFINITE}'],
    ['a media query', '@media (min-width: 1px) { .a { color: red; } .spin { animation: x 1s infinite } }'],
    ['a nested rule', '.list { color: red; & .spin { animation: x 2s infinite; } }'],
  ])('finds an endless animation in %s', (_where, css) => {
    expect(endlessAnimations(css)).toHaveLength(1);
  });

  it('lets a bounded animation pass', () => {
    expect(endlessAnimations('.pulse { animation: pulse 1.6s ease-in-out 3; }')).toEqual([]);
  });
});

describe('style sheets of the page', () => {
  it('are found', () => {
    expect(stylesheets.map(([path]) => path)).toEqual(expect.arrayContaining(['styles/app.css']));
  });

  it.each(stylesheets)('%s has no animation without end', (_path, css) => {
    expect(endlessAnimations(css)).toEqual([]);
  });

  it('pause every animation while the window is hidden', () => {
    const pausing = rules.find(
      ({ rule, context }) =>
        context.length === 0 &&
        selectorsOf(rule).includes(`.${HIDDEN_WINDOW_CLASS} *`) &&
        rule.declarations.get('animation-play-state') === 'paused !important',
    );
    expect(pausing && selectorsOf(pausing.rule)).toEqual(
      expect.arrayContaining([`.${HIDDEN_WINDOW_CLASS} *::before`, `.${HIDDEN_WINDOW_CLASS} *::after`]),
    );
  });

  it('end every animation and transition at once for reduced motion, on every element', () => {
    const global = rules.find(
      ({ rule, context }) =>
        context.length === 1 &&
        /^@media\s*\(\s*prefers-reduced-motion\s*:\s*reduce\s*\)$/.test(context[0] ?? '') &&
        selectorsOf(rule).includes('*'),
    );
    const instant = expect.stringMatching(/^0?(\.\d+)?m?s !important$/) as unknown;
    expect(global && Object.fromEntries(global.rule.declarations)).toMatchObject({
      'animation-iteration-count': '1 !important',
      'animation-duration': instant,
      'animation-delay': instant,
      'transition-duration': instant,
    });
  });
});
