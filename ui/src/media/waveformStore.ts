// Waveforms of voice messages, computed once per message and kept: a decode costs real time, so at most
// two run at once and only for players that came into view.
import { createTaskQueue } from './decodeQueue';
import { fallbackWaveform, waveformFromSamples } from './waveform';

export type AudioDecoder = (bytes: ArrayBuffer) => Promise<ArrayLike<number>>;

interface OfflineAudioContextLike {
  decodeAudioData(bytes: ArrayBuffer): Promise<{ getChannelData(channel: number): Float32Array }>;
}
type OfflineAudioContextClass = new (
  channels: number,
  length: number,
  rate: number,
) => OfflineAudioContextLike;

/** The first channel's samples, by the platform's decoder (an offline context opens no audio device). */
export const platformAudioDecoder: AudioDecoder = async (bytes) => {
  const scope = globalThis as {
    OfflineAudioContext?: OfflineAudioContextClass;
    webkitOfflineAudioContext?: OfflineAudioContextClass;
  };
  const Context = scope.OfflineAudioContext ?? scope.webkitOfflineAudioContext;
  if (!Context) throw new Error('no audio decoder');
  const decoded = await new Context(1, 1, 44100).decodeAudioData(bytes);
  return decoded.getChannelData(0);
};

export interface WaveformStoreOptions {
  decode: AudioDecoder;
  /** Decodes running at once. */
  concurrency: number;
  maxEntries: number;
}

export class WaveformStore {
  private readonly done = new Map<string, number[]>();
  private readonly running = new Map<string, Promise<number[]>>();
  private readonly enqueue: <T>(task: () => Promise<T>) => Promise<T>;
  private readonly options: WaveformStoreOptions;

  constructor(options: WaveformStoreOptions) {
    this.options = options;
    this.enqueue = createTaskQueue(options.concurrency);
  }

  peek(key: string): number[] | undefined {
    return this.done.get(key);
  }

  /** The waveform of the audio `read` gives, or the fixed shape when it cannot be decoded; never rejects. */
  request(key: string, read: () => Promise<ArrayBuffer>): Promise<number[]> {
    const known = this.done.get(key);
    if (known) return Promise.resolve(known);
    const running = this.running.get(key);
    if (running) return running;
    const work = this.enqueue(async () => waveformFromSamples(await this.options.decode(await read())))
      .catch(() => fallbackWaveform())
      .then((bars) => {
        this.running.delete(key);
        this.remember(key, bars);
        return bars;
      });
    this.running.set(key, work);
    return work;
  }

  clear(): void {
    this.done.clear();
  }

  private remember(key: string, bars: number[]): void {
    this.done.set(key, bars);
    // Oldest first: the waveforms scrolled past longest ago go.
    for (const oldest of this.done.keys()) {
      if (this.done.size <= this.options.maxEntries) break;
      this.done.delete(oldest);
    }
  }
}

export const waveformStore = new WaveformStore({
  decode: platformAudioDecoder,
  concurrency: 2,
  maxEntries: 512,
});
