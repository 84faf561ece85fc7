import { describe, expect, it, vi } from 'vitest';
import { fallbackWaveform, waveformFromSamples } from './waveform';
import { WaveformStore, type AudioDecoder } from './waveformStore';

const audio = () => () => Promise.resolve(new ArrayBuffer(8));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('waveforms', () => {
  it('decodes at most two at once and each message once', async () => {
    const waiting: (() => void)[] = [];
    let running = 0;
    let most = 0;
    const decode = vi.fn<AudioDecoder>(async () => {
      running += 1;
      most = Math.max(most, running);
      await new Promise<void>((resolve) => waiting.push(resolve));
      running -= 1;
      return [0.5];
    });
    const store = new WaveformStore({ decode, concurrency: 2, maxEntries: 10 });
    const results = ['a', 'b', 'c', 'a', 'd'].map((key) => store.request(key, audio()));
    for (let round = 0; round < 4; round += 1) {
      await settle();
      waiting.splice(0).forEach((release) => {
        release();
      });
    }
    await Promise.all(results);
    expect(decode).toHaveBeenCalledTimes(4);
    expect(most).toBe(2);
    expect(store.peek('a')).toEqual(waveformFromSamples([0.5]));
  });

  it('gives the fixed shape when the audio cannot be decoded, and keeps it', async () => {
    const decode = vi.fn<AudioDecoder>(() => Promise.reject(new Error('EncodingError')));
    const store = new WaveformStore({ decode, concurrency: 2, maxEntries: 10 });
    expect(await store.request('a', audio())).toEqual(fallbackWaveform());
    expect(await store.request('a', audio())).toEqual(fallbackWaveform());
    expect(decode).toHaveBeenCalledTimes(1);
  });

  it('forgets the oldest waveform past its bound', async () => {
    const store = new WaveformStore({ decode: () => Promise.resolve([1]), concurrency: 2, maxEntries: 2 });
    for (const key of ['a', 'b', 'c']) await store.request(key, audio());
    expect(['a', 'b', 'c'].map((key) => store.peek(key) !== undefined)).toEqual([false, true, true]);
  });
});
