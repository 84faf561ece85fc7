import { describe, expect, it } from 'vitest';
import { fetchInPieces, type FetchPiece } from './pieces';

function served(bytes: Uint8Array, sizes: number[] = []): { fetch: FetchPiece; asked: number[][] } {
  const asked: number[][] = [];
  const fetch: FetchPiece = (_jid, _id, offset, length) => {
    asked.push([offset, length]);
    const piece = bytes.subarray(offset, offset + length);
    const size = sizes[asked.length - 1] ?? bytes.length;
    return Promise.resolve({
      data: btoa(String.fromCharCode(...piece)),
      mime: 'image/png',
      active: false,
      size,
    });
  };
  return { fetch, asked };
}

const sample = (length: number) => Uint8Array.from({ length }, (_, index) => (index * 7) % 256);
const joined = (pieces: string[]) => pieces.map((piece) => atob(piece)).join('');

describe('media fetched in pieces', () => {
  it.each([
    ['nothing', 0, [[0, 6]]],
    ['less than a piece', 4, [[0, 6]]],
    [
      'whole pieces',
      12,
      [
        [0, 6],
        [6, 6],
      ],
    ],
    [
      'a short last piece',
      13,
      [
        [0, 6],
        [6, 6],
        [12, 6],
      ],
    ],
  ])('joins %s into the whole', async (_case, length, pieces) => {
    const bytes = sample(length);
    const { fetch, asked } = served(bytes);
    const whole = await fetchInPieces(fetch, 6)('a@b', 'm1');
    expect(joined(whole.pieces)).toBe(String.fromCharCode(...bytes));
    expect(whole.mime).toBe('image/png');
    expect(asked).toEqual(pieces);
  });

  it.each([
    ['the media changes between pieces', [13, 20]],
    ['the media shrinks under the reader', [13, 13, 0]],
  ])('fails when %s', async (_case, sizes) => {
    const { fetch } = served(sample(13), sizes);
    await expect(fetchInPieces(fetch, 6)('a@b', 'm1')).rejects.toThrow('changed');
  });

  it('fails on an answer without data', async () => {
    const fetch: FetchPiece = () => Promise.resolve(null as never);
    await expect(fetchInPieces(fetch, 6)('a@b', 'm1')).rejects.toThrow('no media data');
  });
});
