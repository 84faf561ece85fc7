import { describe, expect, it } from 'vitest';
import { insertSmiley } from './smileyInsertion';

describe('insertSmiley', () => {
  it.each<[string, string, number, number, string, number]>([
    ['into an empty field', '', 0, 0, ':smile:', 7],
    ['after a blank', 'hi ', 3, 3, 'hi :smile:', 10],
    ['right after a word: a blank first', 'hi', 2, 2, 'hi :smile:', 10],
    ['after a non-Latin word', 'привет', 6, 6, 'привет :smile:', 14],
    ['after a digit', 'at 5', 4, 4, 'at 5 :smile:', 12],
    ['between two blanks', 'see  you', 4, 4, 'see :smile: you', 11],
    ['before a word: a blank after, caret after the code', 'see you', 4, 4, 'see :smile: you', 11],
    ['in the middle of a word', 'seeyou', 3, 3, 'see :smile: you', 11],
    ['replacing a selection', 'see big you', 4, 7, 'see :smile: you', 11],
    ['a backwards selection', 'see big you', 7, 4, 'see :smile: you', 11],
    ['inside brackets', '()', 1, 1, '(:smile:)', 8],
    ['after a punctuation mark', 'ok!', 3, 3, 'ok!:smile:', 10],
    ['a caret past the end', 'ok ', 99, 99, 'ok :smile:', 10],
  ])('%s', (_case, text, start, end, result, caret) => {
    expect(insertSmiley(text, start, end, 'smile')).toEqual({ text: result, caret });
  });
});
