// Message text as the list shows it: links found in it, and file names made safe to show.
import type { MessageRecord } from '../../host/clientTypes';

/** A retraction leaves an empty body behind; media keep a placeholder body. */
export function isDeleted(message: MessageRecord): boolean {
  return message.body === '' && !message.hasMedia;
}

export type TextPiece = { kind: 'text'; text: string } | { kind: 'link'; text: string; href: string };

// Only these schemes become links: the desktop's link opener takes nothing else from the page.
const LINK = /\b(?:https?:\/\/|mailto:)[^\s<>"'`]+/giu;
const TRAILING_PUNCTUATION = new Set(Array.from('.,;:!?\'"»…', (mark) => mark.charCodeAt(0)));
// Each closing bracket with its opener, as character codes: ( ), [ ], { }.
const OPENER_OF = new Map([
  [0x29, 0x28],
  [0x5d, 0x5b],
  [0x7d, 0x7b],
]);

/** Longer found links stay plain text: no real address is this long, and a stranger's body may be. */
export const LONGEST_LINK = 4096;

/**
 * Cuts sentence punctuation and unmatched closing brackets off the end of a found link. Only the last
 * character decides what comes off next and openers never do, so one pass from the end with running
 * counts gives the same link as cutting and recounting: a hundred thousand brackets cost one pass.
 */
function trimLink(candidate: string): string {
  // Counted only once a closer of that kind ends the link: most links end in a letter.
  const unmatched = new Map<number, number>();
  let end = candidate.length;
  while (end > 0) {
    const last = candidate.charCodeAt(end - 1);
    if (TRAILING_PUNCTUATION.has(last)) {
      end -= 1;
      continue;
    }
    const opener = OPENER_OF.get(last);
    if (opener === undefined) break;
    const over = unmatched.get(last) ?? closersOverOpeners(candidate, end, opener, last);
    if (over <= 0) break;
    // A run of the same closer comes off in one step, as far as it is unmatched.
    let run = 1;
    while (run < over && run < end && candidate.charCodeAt(end - 1 - run) === last) run += 1;
    unmatched.set(last, over - run);
    end -= run;
  }
  return candidate.slice(0, end);
}

/** How many more `closer` than `opener` characters the text holds before `end`. */
function closersOverOpeners(text: string, end: number, opener: number, closer: number): number {
  let balance = 0;
  for (let at = 0; at < end; at += 1) {
    const code = text.charCodeAt(at);
    if (code === closer) balance += 1;
    else if (code === opener) balance -= 1;
  }
  return balance;
}

function hasTarget(link: string): boolean {
  const rest = link.replace(/^(?:https?:\/\/|mailto:)/iu, '');
  return rest !== '';
}

/** The text split into plain runs and http(s)/mailto links. */
export function findLinks(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let plainFrom = 0;
  for (const match of text.matchAll(LINK)) {
    const link = trimLink(match[0]);
    if (!hasTarget(link) || link.length > LONGEST_LINK) continue;
    const start = match.index;
    if (start > plainFrom) pieces.push({ kind: 'text', text: text.slice(plainFrom, start) });
    pieces.push({ kind: 'link', text: link, href: link });
    plainFrom = start + link.length;
  }
  if (plainFrom < text.length) pieces.push({ kind: 'text', text: text.slice(plainFrom) });
  return pieces;
}

// Control characters and the marks that reorder text: a name like "gpj.exe" spelled backwards behind
// an override would pass for an image.
// eslint-disable-next-line no-control-regex -- control characters are what it removes
const UNSAFE_IN_NAMES = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]/gu;

export function safeFileName(name: string): string {
  return name.replace(UNSAFE_IN_NAMES, '');
}

/** How much of a long body shows at first, and how much more each "Show more" adds. */
export const FOLD_CHARACTERS = 1000;
export const FOLD_LINES = 20;

/**
 * Where a body is cut when `folds` steps of it show: a body of a quarter million characters laid out
 * whole holds the page for seconds, so it unfolds step by step at the user's asking. Pieces are cut
 * as text; a link crossing the cut shows whole (a link is at most LONGEST_LINK long).
 */
export function foldedPieces(pieces: TextPiece[], folds: number): { pieces: TextPiece[]; folded: boolean } {
  let characters = FOLD_CHARACTERS * folds;
  let lines = FOLD_LINES * folds;
  const shown: TextPiece[] = [];
  for (const piece of pieces) {
    if (characters <= 0 || lines <= 0) return { pieces: shown, folded: true };
    if (piece.kind === 'link') {
      shown.push(piece);
      characters -= piece.text.length;
      continue;
    }
    let cut = Math.min(piece.text.length, characters);
    for (let at = piece.text.indexOf('\n'); at !== -1 && at < cut; at = piece.text.indexOf('\n', at + 1)) {
      lines -= 1;
      if (lines === 0) cut = at;
    }
    if (cut < piece.text.length) {
      shown.push({ kind: 'text', text: piece.text.slice(0, cut) });
      return { pieces: shown, folded: true };
    }
    shown.push(piece);
    characters -= cut;
  }
  return { pieces: shown, folded: false };
}
