import { smileyNamed } from './sprites';

export type SmileyRun = { kind: 'text'; text: string } | { kind: 'smiley'; name: string };

const CODE = /:([a-z0-9-]+):/gu;
const WORD_CHARACTER = /[\p{L}\p{N}]/u;

function isWordCharacter(character: string | undefined): boolean {
  return character !== undefined && WORD_CHARACTER.test(character);
}

/**
 * The text split into plain runs and known smiley codes. Scanning goes on after each match, so the colon
 * that closes a code never opens the next one. A code glued to a letter or digit on either side stays
 * text: "abc:smile:" is more likely a label or a time than a face.
 */
export function parseSmileys(text: string): SmileyRun[] {
  const runs: SmileyRun[] = [];
  let plain = '';
  let from = 0;
  for (const match of text.matchAll(CODE)) {
    const start = match.index;
    const end = start + match[0].length;
    const name = match[1] ?? '';
    const standsAlone = !isWordCharacter(before(text, start)) && !isWordCharacter(after(text, end));
    plain += text.slice(from, start);
    if (standsAlone && smileyNamed(name) !== undefined) {
      if (plain !== '') runs.push({ kind: 'text', text: plain });
      plain = '';
      runs.push({ kind: 'smiley', name });
    } else {
      plain += match[0];
    }
    from = end;
  }
  plain += text.slice(from);
  if (plain !== '') runs.push({ kind: 'text', text: plain });
  return runs;
}

/** The whole character (surrogate pairs included) just before `index`. */
function before(text: string, index: number): string | undefined {
  if (index === 0) return undefined;
  const low = text.charCodeAt(index - 1);
  const pair = index >= 2 && low >= 0xdc00 && low <= 0xdfff;
  return text.slice(pair ? index - 2 : index - 1, index);
}

/** The whole character just from `index`. */
function after(text: string, index: number): string | undefined {
  return index < text.length ? String.fromCodePoint(text.codePointAt(index) ?? 0) : undefined;
}
