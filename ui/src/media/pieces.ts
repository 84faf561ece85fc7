import type { MediaBytes, MediaPiece } from '../host/clientTypes';

/** Bytes per piece: about 1 MB of Base64, a few milliseconds on the channel. */
export const PIECE_BYTES = 768 * 1024;

export type FetchPiece = (
  jid: string,
  messageId: string,
  offset: number,
  length: number,
) => Promise<MediaPiece>;

/** A message's media as the Base64 of its pieces, in order. */
export interface MediaPieces extends Omit<MediaBytes, 'data'> {
  pieces: string[];
}

/**
 * A message's media fetched in pieces, one answer at a time: a single answer of several megabytes
 * holds the page up for a tenth of a second while the channel carries it.
 */
export function fetchInPieces(fetchPiece: FetchPiece, pieceBytes = PIECE_BYTES) {
  return async (jid: string, messageId: string): Promise<MediaPieces> => {
    const first = (await fetchPiece(jid, messageId, 0, pieceBytes)) as Partial<MediaPiece> | null;
    if (typeof first?.data !== 'string' || typeof first.size !== 'number')
      throw new Error('the core sent no media data');
    const pieces = [first.data];
    for (let offset = pieceBytes; offset < first.size; offset += pieceBytes) {
      const piece = await fetchPiece(jid, messageId, offset, pieceBytes);
      if (piece.size !== first.size || piece.data === '')
        throw new Error('the media changed while it was read');
      pieces.push(piece.data);
    }
    return { pieces, mime: first.mime ?? '', active: first.active === true };
  };
}
