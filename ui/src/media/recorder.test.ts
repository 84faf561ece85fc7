import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FALLBACK_MIME,
  MICROPHONE_BUSY,
  MICROPHONE_REFUSED,
  NO_MICROPHONE,
  VoiceRecorder,
  type RecordingResult,
} from './recorder';
import { installMedia, type FakeMedia, type MediaSetup } from './recorderTestKit';

let media: FakeMedia | undefined;

function setUp(setup: MediaSetup = {}): FakeMedia {
  media = installMedia(setup);
  return media;
}

/** Stops the clock-driven parts only: FileReader and the recorder's events still run on their own. */
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'performance'] });
});

afterEach(() => {
  vi.useRealTimers();
  media?.restore();
  media = undefined;
});

async function record(milliseconds: number): Promise<RecordingResult | null> {
  const recorder = new VoiceRecorder();
  await recorder.start();
  vi.advanceTimersByTime(milliseconds);
  return recorder.stop();
}

describe('a take', () => {
  it.each([
    [700, null],
    [799, null],
    [800, 1],
    [1400, 1],
    [2600, 3],
  ])('of %i ms gives a duration of %s seconds', async (milliseconds, duration) => {
    setUp({ reportedMime: 'audio/mp4' });
    const result = await record(milliseconds);
    expect(result?.duration ?? null).toBe(duration);
  });

  it('carries the recorded audio with its type, chunks joined in order', async () => {
    setUp({ reportedMime: 'audio/mp4', chunks: ['ab', 'cd'] });
    const result = await record(1500);
    expect(result?.mime).toBe('audio/mp4');
    expect(result?.duration).toBe(2);
    expect(result?.audio.type).toBe('audio/mp4');
    expect(await result?.audio.text()).toBe('abcd');
  });

  it('that recorded no data gives nothing, however long', async () => {
    setUp({ reportedMime: 'audio/mp4', chunks: [] });
    expect(await record(5000)).toBeNull();
  });

  it.each<[string, MediaSetup, string | undefined, string]>([
    // case, platform, format asked for, label
    [
      'the first preferred format the platform has',
      { supported: ['audio/webm', 'audio/webm;codecs=opus'] },
      'audio/webm;codecs=opus',
      'audio/webm;codecs=opus',
    ],
    [
      'a later preferred format',
      { supported: ['audio/ogg;codecs=opus'] },
      'audio/ogg;codecs=opus',
      'audio/ogg;codecs=opus',
    ],
    ['none of ours: the recorder says what it made', { reportedMime: 'audio/mp4' }, undefined, 'audio/mp4'],
    [
      'the recorder says more than was asked',
      { supported: ['audio/webm'], reportedMime: 'audio/webm;codecs=opus' },
      'audio/webm',
      'audio/webm;codecs=opus',
    ],
    [
      'a silent recorder: the data says it',
      { reportedMime: '', chunkType: 'audio/mp4' },
      undefined,
      'audio/mp4',
    ],
    [
      'both silent: the format asked for',
      { supported: ['audio/webm'], reportedMime: '', chunkType: '' },
      'audio/webm',
      'audio/webm',
    ],
    ['both silent and nothing asked for', { reportedMime: '', chunkType: '' }, undefined, FALLBACK_MIME],
  ])('is labelled truthfully: %s', async (_case, setup, asked, label) => {
    const { recorders } = setUp(setup);
    const result = await record(1000);
    expect(recorders[0]?.options?.mimeType).toBe(asked);
    expect(result?.mime).toBe(label);
  });
});

describe('the microphone', () => {
  it.each<[string, (recorder: VoiceRecorder) => Promise<unknown>]>([
    [
      'stop',
      async (recorder) => {
        vi.advanceTimersByTime(2000);
        return recorder.stop();
      },
    ],
    ['a stop too early to keep', (recorder) => recorder.stop()],
    [
      'cancel',
      (recorder) => {
        recorder.cancel();
        return Promise.resolve();
      },
    ],
  ])('is released after %s', async (_case, end) => {
    const { live, tracks } = setUp({ reportedMime: 'audio/mp4' });
    const recorder = new VoiceRecorder();
    await recorder.start();
    expect(live()).toBe(1);
    await end(recorder);
    expect(tracks).toHaveLength(1);
    expect(live()).toBe(0);
    expect(recorder.state).toBe('idle');
  });

  it('granted after the take was cancelled is released at once, and nothing records', async () => {
    const { holdPermission, live, recorders, tracks } = setUp({ reportedMime: 'audio/mp4' });
    const prompt = holdPermission();
    const recorder = new VoiceRecorder();
    const starting = recorder.start();
    recorder.cancel();
    prompt.grant();
    await starting;
    expect(tracks).toHaveLength(1);
    expect(live()).toBe(0);
    expect(recorders).toEqual([]);
    expect(recorder.state).toBe('idle');
  });

  it('is opened once when start is pressed twice', async () => {
    const { tracks } = setUp({ reportedMime: 'audio/mp4' });
    const recorder = new VoiceRecorder();
    await recorder.start();
    await recorder.start();
    expect(tracks).toHaveLength(1);
    recorder.cancel();
  });

  it('is released when the recorder cannot be made', async () => {
    const { live } = setUp();
    Object.defineProperty(globalThis, 'MediaRecorder', {
      configurable: true,
      value: function MediaRecorder() {
        throw new Error('NotSupportedError: no encoder');
      },
    });
    await expect(new VoiceRecorder().start()).rejects.toThrow('no encoder');
    expect(live()).toBe(0);
  });
});

describe('starting', () => {
  it.each<[string, MediaSetup, string]>([
    [
      'without media devices',
      { noMediaDevices: true },
      'Voice recording is unavailable: this window has no access to media devices.',
    ],
    [
      'without a recorder',
      { noRecorder: true },
      'Voice recording is unavailable: the MediaRecorder API is missing in this WebView.',
    ],
    ['when the user refuses', { refusal: new Error('Permission denied') }, 'Permission denied'],
    [
      'without a microphone (WebKit)',
      { refusal: Object.assign(new Error('Invalid constraint'), { name: 'OverconstrainedError' }) },
      NO_MICROPHONE,
    ],
    [
      'without a microphone',
      { refusal: new DOMException('Requested device not found', 'NotFoundError') },
      NO_MICROPHONE,
    ],
    ['when the desktop refuses', { refusal: new DOMException('', 'NotAllowedError') }, MICROPHONE_REFUSED],
    [
      'when the device is busy',
      { refusal: new DOMException('Could not start', 'NotReadableError') },
      MICROPHONE_BUSY,
    ],
  ])('fails %s with a readable reason and holds nothing', async (_case, setup, reason) => {
    const { live, recorders } = setUp(setup);
    const recorder = new VoiceRecorder();
    await expect(recorder.start()).rejects.toThrow(reason);
    expect(recorder.state).toBe('idle');
    expect(recorders).toEqual([]);
    expect(live()).toBe(0);
  });
});

describe('ticks', () => {
  it('report the elapsed time every 100 ms while recording, and stop with the take', async () => {
    setUp({ reportedMime: 'audio/mp4' });
    const recorder = new VoiceRecorder();
    const seen: number[] = [];
    recorder.onTick((elapsed) => seen.push(elapsed));
    expect(recorder.elapsed()).toBe(0);
    await recorder.start();
    vi.advanceTimersByTime(350);
    expect(seen).toEqual([100, 200, 300]);
    await recorder.stop();
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([100, 200, 300]);
    expect(recorder.elapsed()).toBe(0);
  });

  it('reach no removed listener', async () => {
    setUp({ reportedMime: 'audio/mp4' });
    const recorder = new VoiceRecorder();
    const listener = vi.fn();
    const remove = recorder.onTick(listener);
    await recorder.start();
    remove();
    vi.advanceTimersByTime(500);
    expect(listener).not.toHaveBeenCalled();
    recorder.cancel();
  });

  it('a stop with nothing recording gives nothing', async () => {
    setUp();
    expect(await new VoiceRecorder().stop()).toBeNull();
  });
});
