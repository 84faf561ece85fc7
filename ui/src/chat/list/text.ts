// Message text as the list shows it: links found in it, and file names made safe to show.
import type { MessageRecord } from '../../host/clientTypes';

/** A retraction leaves an empty body behind; media keep a placeholder body. */
export function isDeleted(message: MessageRecord): boolean {
  return message.body === '' && !message.hasMedia;
}

export type TextPiece = { kind: 'text'; text: string } | { kind: 'link'; text: string; href: string };

// Only these schemes become links: the desktop's link opener takes nothing else from the page.
const LINK = /\b(?:https?:\/\/|mailto:)[^\s<>"'`]+/giu;
const TRAILING_PUNCTUATION = /[.,;:!?'"»…]+$/u;

/** Cuts sentence punctuation and an unmatched closing bracket off the end of a found link. */
function trimLink(candidate: string): string {
  let link = candidate;
  for (;;) {
    const before = link;
    link = link.replace(TRAILING_PUNCTUATION, '');
    for (const [open, close] of [
      ['(', ')'],
      ['[', ']'],
      ['{', '}'],
    ] as const) {
      if (link.endsWith(close) && count(link, open) < count(link, close)) link = link.slice(0, -1);
    }
    if (link === before) return link;
  }
}

function count(text: string, character: string): number {
  let found = 0;
  for (const each of text) if (each === character) found += 1;
  return found;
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
    if (!hasTarget(link)) continue;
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
