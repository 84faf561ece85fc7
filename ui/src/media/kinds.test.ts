import { describe, expect, it } from 'vitest';
import { captionOf } from './kinds';

describe('the caption beside a media message', () => {
  it.each([
    ['a voice placeholder', { body: '[voice message]' }, null],
    ['a picture placeholder', { body: '[photo]', mediaKind: 'image' as const }, null],
    ['a picture caption', { body: 'our cat', mediaKind: 'image' as const }, 'our cat'],
    ['a file placeholder', { body: '[file] a.pdf', mediaKind: 'file' as const, mediaName: 'a.pdf' }, null],
    ['a nameless file placeholder', { body: '[file] ', mediaKind: 'file' as const, mediaName: '' }, null],
    [
      'a file caption',
      { body: 'the contract', mediaKind: 'file' as const, mediaName: 'a.pdf' },
      'the contract',
    ],
    [
      'a placeholder naming another file',
      { body: '[file] b.pdf', mediaKind: 'file' as const, mediaName: 'a.pdf' },
      '[file] b.pdf',
    ],
    ['an empty body', { body: '  ', mediaKind: 'image' as const }, null],
  ])('%s', (_case, message, expected) => {
    expect(captionOf(message)).toBe(expected);
  });
});
