import { describe, expect, it } from 'vitest';
import { formatDuration, formatSize, saveName, sizeLine } from './format';

describe('voice message length', () => {
  it.each([
    [65, '1:05'],
    [0, '0:00'],
    [9, '0:09'],
    [59.6, '1:00'],
    [1.4, '0:01'],
    [3600, '60:00'],
    [undefined, ''],
    [Number.NaN, ''],
    [-3, ''],
  ])('%s seconds read "%s"', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('file size', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.5 * 1024 * 1024, '5.5 MB'],
  ])('%s bytes read "%s"', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['the size when the bytes are at hand', 1536, 'image/png', '1.5 KB'],
    ['the type while they are not', undefined, 'application/pdf', 'application/pdf'],
    ['"file" without either', undefined, undefined, 'file'],
    ['"file" for a blank type', undefined, '  ', 'file'],
  ])('the line under a name shows %s', (_case, size, mime, text) => {
    expect(sizeLine(size, mime)).toBe(text);
  });
});

describe('the name suggested when saving', () => {
  it.each([
    ['the message keeps its own name', 'report.pdf', 'file', 'application/pdf', 'report.pdf'],
    ['a picture without one', undefined, 'image', 'image/jpeg', 'image.jpg'],
    ['a voice note, by its base type', '', 'voice', 'audio/webm;codecs=opus', 'voice-message.webm'],
    ['an unknown type gets no extension', '  ', 'file', 'application/x-thing', 'file'],
  ])('%s', (_case, name, kind, mime, expected) => {
    expect(saveName(name, kind, mime)).toBe(expected);
  });
});
