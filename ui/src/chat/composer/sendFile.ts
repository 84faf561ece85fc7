import { clientSendStagedMedia } from '../../host/commands';
import { stageUpload } from '../../media/upload';
import { displayFileName, formatFileSize, isImageFile } from './attachment';

/** The host refuses larger files; saying so here spares handing them over first. */
export const MAX_FILE_BYTES = 32 * 1024 * 1024;

/** Sends a picked, pasted or dropped file with its caption; rejects with a readable reason. */
export async function sendFile(jid: string, file: File, caption: string | null): Promise<void> {
  if (file.size > MAX_FILE_BYTES) {
    throw new Error(
      `${displayFileName(file.name)} is too large to send (${formatFileSize(file.size)}); the limit is ${formatFileSize(MAX_FILE_BYTES)}.`,
    );
  }
  const kind = isImageFile(file) ? 'image' : 'file';
  const mime = file.type || 'application/octet-stream';
  const token = await stageUpload(file);
  await clientSendStagedMedia({ jid, kind, token, mime, name: file.name, caption });
}
