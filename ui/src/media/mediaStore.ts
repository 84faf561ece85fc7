// A message's media as rows see it: asked from the core by message id (one call however many rows ask
// at once), decoded off the hot path, and kept as an object URL in a bounded cache while rows show it.
import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { clientMediaPiece } from '../host/commands';
import type { MediaBytes } from '../host/clientTypes';
import { Base64Error, decodeBase64 } from './base64';
import { ObjectUrlCache, type LoadedMedia, type MediaEntry } from './objectUrls';
import { fetchInPieces, type MediaPieces } from './pieces';

export interface MediaLoading {
  phase: 'loading';
}

export interface MediaFailure {
  phase: 'failed';
  /** The core's reason, shown as it is. */
  reason: string;
  /** The bytes came but were not Base64. */
  undecodable: boolean;
}

export type MediaState = MediaLoading | MediaFailure | MediaEntry;

const LOADING: MediaLoading = { phase: 'loading' };

export interface MediaStoreOptions {
  /** The media whole, or in pieces (decoded one after another, never joined as text). */
  fetchBytes: (jid: string, messageId: string) => Promise<MediaBytes | MediaPieces>;
  maxEntries: number;
  maxBytes: number;
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
}

function reasonOf(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  return typeof error === 'string' && error !== '' ? error : 'the media could not be loaded';
}

// Message ids are unique only inside their conversation.
export function mediaKey(jid: string, messageId: string): string {
  return `${jid}\n${messageId}`;
}

async function loadMedia(
  fetchBytes: MediaStoreOptions['fetchBytes'],
  jid: string,
  messageId: string,
): Promise<LoadedMedia> {
  const answer = (await fetchBytes(jid, messageId)) as Partial<MediaBytes & MediaPieces> | null;
  const texts = Array.isArray(answer?.pieces)
    ? answer.pieces
    : typeof answer?.data === 'string'
      ? [answer.data]
      : null;
  if (answer === null || texts === null) throw new Error('the core sent no media data');
  const mime =
    typeof answer.mime === 'string' && answer.mime !== '' ? answer.mime : 'application/octet-stream';
  const parts: Uint8Array<ArrayBuffer>[] = [];
  for (const text of texts) parts.push(await decodeBase64(text));
  return { blob: new Blob(parts, { type: mime }), mime, active: answer.active === true };
}

export class MediaStore {
  private readonly cache: ObjectUrlCache;
  private readonly loads = new Map<string, Promise<LoadedMedia>>();
  private readonly failures = new Map<string, MediaFailure>();
  private readonly listeners = new Map<string, Set<() => void>>();
  private readonly fetchBytes: MediaStoreOptions['fetchBytes'];

  constructor(options: MediaStoreOptions) {
    this.fetchBytes = options.fetchBytes;
    this.cache = new ObjectUrlCache({
      maxEntries: options.maxEntries,
      maxBytes: options.maxBytes,
      ...(options.createUrl ? { createUrl: options.createUrl } : {}),
      ...(options.revokeUrl ? { revokeUrl: options.revokeUrl } : {}),
    });
  }

  state(key: string): MediaState {
    return this.cache.peek(key) ?? this.failures.get(key) ?? LOADING;
  }

  subscribe(key: string, listener: () => void): () => void {
    const set = this.listeners.get(key) ?? new Set();
    set.add(listener);
    this.listeners.set(key, set);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(key);
    };
  }

  /** Keeps the message's media at hand until the returned release is called; loads it when needed. */
  hold(jid: string, messageId: string): () => void {
    const key = mediaKey(jid, messageId);
    let held = this.cache.acquire(key) !== undefined;
    let live = true;
    if (!held) {
      if (this.failures.delete(key)) this.notify(key);
      this.load(jid, messageId, key).then(
        (media) => {
          if (!live) return;
          this.cache.acquireOrAdd(key, media);
          held = true;
          this.notify(key);
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
      if (held) this.cache.release(key);
      held = false;
    };
  }

  /** Forgets everything and revokes every URL. */
  clear(): void {
    this.cache.clear();
    this.loads.clear();
    this.failures.clear();
  }

  private load(jid: string, messageId: string, key: string): Promise<LoadedMedia> {
    const running = this.loads.get(key);
    if (running) return running;
    const load = loadMedia(this.fetchBytes, jid, messageId);
    this.loads.set(key, load);
    load.then(
      () => {
        this.loads.delete(key);
      },
      (error: unknown) => {
        this.loads.delete(key);
        this.failures.set(key, {
          phase: 'failed',
          reason: reasonOf(error),
          undecodable: error instanceof Base64Error,
        });
        this.notify(key);
      },
    );
    return load;
  }

  private notify(key: string): void {
    for (const listener of this.listeners.get(key) ?? []) listener();
  }
}

// Enough for a screenful of pictures and the voice notes around them, and a short way back.
const MAX_ENTRIES = 64;
const MAX_BYTES = 96 * 1024 * 1024;

export const mediaStore = new MediaStore({
  fetchBytes: fetchInPieces(clientMediaPiece),
  maxEntries: MAX_ENTRIES,
  maxBytes: MAX_BYTES,
});

/** The message's media while the calling row is mounted and `wanted`; nothing is asked otherwise. */
export function useMedia(jid: string, messageId: string, wanted: boolean, store = mediaStore): MediaState {
  const key = mediaKey(jid, messageId);
  useEffect(() => {
    if (!wanted) return undefined;
    return store.hold(jid, messageId);
  }, [store, jid, messageId, wanted]);
  const subscribe = useCallback((listener: () => void) => store.subscribe(key, listener), [store, key]);
  const read = useCallback(() => store.state(key), [store, key]);
  return useSyncExternalStore(subscribe, read);
}
