import { describe, expect, it, vi } from 'vitest';
import type { MediaBytes } from '../host/clientTypes';
import { MediaStore, mediaKey } from './mediaStore';

const JID = 'alice@example.org';
const KEY = mediaKey(JID, 'm1');
const PNG: MediaBytes = { data: 'iVBORw==', mime: 'image/png', active: false };

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function storeWith(fetchBytes: (jid: string, id: string) => Promise<MediaBytes>) {
  let made = 0;
  const createUrl = vi.fn<(blob: Blob) => string>(() => {
    made += 1;
    return `blob:test/${made}`;
  });
  const revokeUrl = vi.fn();
  const fetch = vi.fn(fetchBytes);
  const store = new MediaStore({ fetchBytes: fetch, maxEntries: 1, maxBytes: 1 << 20, createUrl, revokeUrl });
  return { store, fetch, createUrl, revokeUrl };
}

describe('media by message id', () => {
  it('asks once for rows that want the same message at the same time, and makes one URL', async () => {
    const { store, fetch, createUrl } = storeWith(() => Promise.resolve(PNG));
    store.hold(JID, 'm1');
    store.hold(JID, 'm1');
    expect(store.state(KEY)).toEqual({ phase: 'loading' });
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(createUrl).toHaveBeenCalledTimes(1);
    expect(store.state(KEY)).toMatchObject({
      phase: 'ready',
      mime: 'image/png',
      size: 4,
      url: 'blob:test/1',
    });
  });

  it('keeps the same message apart in two conversations', async () => {
    const { store, fetch } = storeWith(() => Promise.resolve(PNG));
    store.hold(JID, 'm1');
    store.hold('bob@example.org', 'm1');
    await settle();
    expect(fetch.mock.calls).toEqual([
      [JID, 'm1'],
      ['bob@example.org', 'm1'],
    ]);
  });

  it.each([
    [
      'the core’s reason',
      () => Promise.reject(new Error('download refused: too large')),
      'download refused: too large',
      false,
    ],
    [
      'bytes that are not Base64',
      () => Promise.resolve({ ...PNG, data: '@@@@' }),
      'the media data is not valid Base64',
      true,
    ],
    [
      'an answer without data',
      () => Promise.resolve(null as unknown as MediaBytes),
      'the core sent no media data',
      false,
    ],
  ])('fails with %s, and a later row asks again', async (_case, answer, reason, undecodable) => {
    const { store, fetch } = storeWith(answer);
    const listener = vi.fn();
    store.subscribe(KEY, listener);
    store.hold(JID, 'm1')();
    await settle();
    expect(store.state(KEY)).toEqual({ phase: 'failed', reason, undecodable });
    expect(listener).toHaveBeenCalled();
    store.hold(JID, 'm1');
    expect(store.state(KEY)).toEqual({ phase: 'loading' });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('keeps a released picture for a quick return and revokes it once another takes its place', async () => {
    const { store, fetch, revokeUrl } = storeWith(() => Promise.resolve(PNG));
    const release = store.hold(JID, 'm1');
    await settle();
    release();
    store.hold(JID, 'm1')();
    expect(fetch).toHaveBeenCalledTimes(1);
    store.hold(JID, 'm2');
    await settle();
    expect(revokeUrl).toHaveBeenCalledWith('blob:test/1');
    expect(store.state(KEY)).toEqual({ phase: 'loading' });
  });

  it('makes nothing for a row that went away before the bytes came', async () => {
    const { store, createUrl } = storeWith(() => Promise.resolve(PNG));
    store.hold(JID, 'm1')();
    await settle();
    expect(createUrl).not.toHaveBeenCalled();
  });

  it('makes no URL for active content', async () => {
    const { store, createUrl } = storeWith(() =>
      Promise.resolve({ data: 'PHN2Zz4=', mime: 'image/svg+xml', active: true }),
    );
    store.hold(JID, 'm1');
    await settle();
    expect(createUrl).not.toHaveBeenCalled();
    expect(store.state(KEY)).toMatchObject({ phase: 'ready', active: true, url: undefined });
  });
});
