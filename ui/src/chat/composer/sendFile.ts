import { clientSendMedia } from '../../host/commands';
import { blobToBase64 } from '../../media/recorder';
import { displayFileName, formatFileSize, isImageFile } from './attachment';

/** The host refuses larger files; saying so here spares reading them into memory first. */
export const MAX_FILE_BYTES = 32 * 1024 * 1024;

/** Sends a picked, pasted or dropped file with its caption; rejects with a readable reason. */
export async function sendFile(jid: string, file: File, caption: string | null): Promise<void> {
  if (file.size > MAX_FILE_BYTES) {
    throw new Error(
      `${displayFileName(file.name)} is too large to send (${formatFileSize(file.size)}); the limit is ${formatFileSize(MAX_FILE_BYTES)}.`,
    );
  }
  const data = await blobToBase64(file);
  await clientSendMedia({
    jid,
    kind: isImageFile(file) ? 'image' : 'file',
    data,
    mime: file.type || 'application/octet-stream',
    name: file.name,
    caption,
  });
}
