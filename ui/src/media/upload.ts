import { clientStageMedia } from '../host/commands';

/** Where the host's media scheme takes the body of a staged upload. */
export function uploadAddress(token: string): string {
  return `veltra-media:upload/${encodeURIComponent(token)}`;
}

/**
 * Hands a file's bytes to the host: the host stages a file of that size, and the bytes go as the body of
 * a request on its media scheme, read natively, never as text on the command channel. Resolves to the
 * token that names the staged file for the send command.
 */
export async function stageUpload(blob: Blob): Promise<string> {
  const token = await clientStageMedia(blob.size);
  let response: Response;
  try {
    // Bytes, not the Blob: WebKit hands a custom scheme a file-backed body only by blocking on it. An
    // untyped body keeps the request simple: no preflight, which the scheme does not answer.
    const body = await blob.arrayBuffer();
    response = await fetch(uploadAddress(token), { method: 'POST', body });
  } catch {
    throw new Error('The file could not be handed over for sending.');
  }
  if (!response.ok) throw new Error('The file could not be handed over for sending.');
  return token;
}
