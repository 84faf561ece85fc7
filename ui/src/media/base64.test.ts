import { describe, expect, it } from 'vitest';
import { Base64Error, decodeBase64 } from './base64';

function bytesOf(length: number): Uint8Array {
  return Uint8Array.from({ length }, (_, index) => (index * 7919 + 13) % 256);
}

function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

describe('Base64 decoding in slices', () => {
  const large = bytesOf(300_001);
  it.each([
    ['empty text', '', new Uint8Array()],
    ['one byte, padded', 'QQ==', Uint8Array.of(65)],
    ['one byte, unpadded', 'QQ', Uint8Array.of(65)],
    ['text broken into lines', 'SGVs\nbG8s\r\nIHdv cmxk', new TextEncoder().encode('Hello, world')],
    // Several slices, the last one partial and padded.
    ['data spanning several slices', base64Of(large), large],
  ])('decodes %s', async (_case, text, bytes) => {
    expect([...(await decodeBase64(text))]).toEqual([...bytes]);
  });

  it.each([
    ['characters outside the alphabet', 'QQ@@'],
    ['padding in the middle', 'QQ==QUFB'],
    ['a length no Base64 text has', 'QUFBQ'],
    ['a URL-safe alphabet', 'a-_b'],
  ])('refuses %s', async (_case, text) => {
    await expect(decodeBase64(text)).rejects.toBeInstanceOf(Base64Error);
  });
});
