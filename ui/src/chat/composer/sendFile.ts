import {
  clientSendMedia,
  clientSendStagedMedia,
  clientStageMedia,
  clientStageMediaPiece,
} from '../../host/commands';
import { blobToBase64 } from '../../media/recorder';
import { displayFileName, formatFileSize, isImageFile } from './attachment';

/** The host refuses larger files; saying so here spares reading them into memory first. */
export const MAX_FILE_BYTES = 32 * 1024 * 1024;

/**
 * Files above this go to the host in pieces of this size: one call carrying megabytes holds the page up
 * for a tenth of a second or more while the channel carries it; a piece takes a few milliseconds.
 */
export const PIECE_BYTES = 768 * 1024;

/** Sends a picked, pasted or dropped file with its caption; rejects with a readable reason. */
export async function sendFile(
  jid: string,
  file: File,
  caption: string | null,
  pieceBytes = PIECE_BYTES,
): Promise<void> {
  if (file.size > MAX_FILE_BYTES) {
    throw new Error(
      `${displayFileName(file.name)} is too large to send (${formatFileSize(file.size)}); the limit is ${formatFileSize(MAX_FILE_BYTES)}.`,
    );
  }
  const kind = isImageFile(file) ? 'image' : 'file';
  const mime = file.type || 'application/octet-stream';
  if (file.size <= pieceBytes) {
    await clientSendMedia({ jid, kind, data: await blobToBase64(file), mime, name: file.name, caption });
    return;
  }
  const token = await clientStageMedia(file.size);
  for (let offset = 0; offset < file.size; offset += pieceBytes) {
    await clientStageMediaPiece(token, await blobToBase64(file.slice(offset, offset + pieceBytes)));
  }
  await clientSendStagedMedia({ jid, kind, token, mime, name: file.name, caption });
}
