// A message's media as rows see it: the handle the core put in the message. The webview loads it
// itself through the host's media scheme, natively and once; no bytes cross the command channel and
// none are held in the page's own heap.
import type { MessageRecord } from '../host/clientTypes';

export interface MediaReady {
  phase: 'ready';
  /** The handle; absent for active content, which is never shown inline. */
  url: string | undefined;
  mime: string;
  /** Active content: offered only as a file to save. */
  active: boolean;
}

export interface MediaFailure {
  phase: 'failed';
  /** Shown as it is. */
  reason: string;
}

export type MediaState = MediaReady | MediaFailure;

export type MediaFields = Pick<MessageRecord, 'mediaSource' | 'mediaMime' | 'mediaActive' | 'mediaSize'>;

const FALLBACK_TYPE = 'application/octet-stream';

// Message ids are unique only inside their conversation.
export function mediaKey(jid: string, messageId: string): string {
  return `${jid}\n${messageId}`;
}

export function mediaState({ mediaSource, mediaMime, mediaActive }: MediaFields): MediaState {
  if (mediaSource === undefined || !mediaSource.startsWith('veltra-media:')) {
    return { phase: 'failed', reason: 'the media is not available' };
  }
  const active = mediaActive === true;
  return {
    phase: 'ready',
    url: active ? undefined : mediaSource,
    mime: mediaMime !== undefined && mediaMime !== '' ? mediaMime : FALLBACK_TYPE,
    active,
  };
}

/** The bytes, for work that needs them in the page (a voice note's waveform). */
export async function readMedia(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the media could not be read (${String(response.status)})`);
  return response.arrayBuffer();
}
