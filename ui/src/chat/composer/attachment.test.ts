import { describe, expect, it } from 'vitest';
import { displayFileName, formatFileSize, isImageFile, UNNAMED_FILE } from './attachment';

describe('a staged file on its chip', () => {
  it.each([
    ['plain', 'holiday.jpg', 'holiday.jpg'],
    ['a right-to-left override hiding the extension', 'invoice\u202egpj.exe', 'invoicegpj.exe'],
    ['isolates and direction marks', '\u2066a\u2069\u200eb\u200f\u061c.txt', 'ab.txt'],
    ['control characters', 'line\nbreak\u0007\u0085.txt', 'linebreak.txt'],
    ['right-to-left letters stay', 'ملف.pdf', 'ملف.pdf'],
    ['nothing left', '\u202e\u0000 ', UNNAMED_FILE],
  ])('name: %s', (_case, name, shown) => {
    expect(displayFileName(name)).toBe(shown);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [200 * 1024, '200 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [-1, ''],
    [Number.NaN, ''],
  ])('size %s bytes reads "%s"', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    ['image/png', true],
    ['image/svg+xml', true],
    ['application/pdf', false],
    ['', false],
  ])('type "%s" previews as a picture: %s', (type, image) => {
    expect(isImageFile(new File(['x'], 'f', { type }))).toBe(image);
  });
});
