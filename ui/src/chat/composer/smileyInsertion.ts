import { smileyCode } from '../../smileys/sprites';

const WORD_CHARACTER = /[\p{L}\p{N}]$/u;
const WORD_START = /^[\p{L}\p{N}]/u;

export interface Insertion {
  text: string;
  /** Where the caret goes: right after the code. */
  caret: number;
}

/**
 * The text with a smiley's code in place of the selection (or at the caret). A code glued to a letter or
 * digit is not drawn, so a blank keeps it apart from a word on either side.
 */
export function insertSmiley(text: string, start: number, end: number, name: string): Insertion {
  const from = Math.max(0, Math.min(start, end, text.length));
  const to = Math.min(text.length, Math.max(start, end, from));
  const head = text.slice(0, from);
  const tail = text.slice(to);
  const code = (WORD_CHARACTER.test(head) ? ' ' : '') + smileyCode(name);
  const gap = WORD_START.test(tail) ? ' ' : '';
  return { text: head + code + gap + tail, caret: from + code.length };
}
