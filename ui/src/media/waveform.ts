// The voice player's 32 bars: their values from decoded samples, the shape used when decoding fails,
// the placeholder drawn meanwhile, and which bars count as played.

export const BAR_COUNT = 32;

const MIN_VALUE = 0.1;
const MAX_VALUE = 1;
// Samples read per bar at most, however long the recording: a long note costs no more than a short one.
const READS_PER_BAR = 64;

/** Bar i is the loudest sampled value of the i-th of 32 equal buckets of the first channel, in 0.1…1. */
export function waveformFromSamples(samples: ArrayLike<number>): number[] {
  const bucket = Math.floor(samples.length / BAR_COUNT) || 1;
  const step = Math.max(1, Math.floor(bucket / READS_PER_BAR));
  const bars: number[] = [];
  for (let bar = 0; bar < BAR_COUNT; bar += 1) {
    const start = bar * bucket;
    let loudest = 0;
    for (let offset = 0; offset < bucket; offset += step) {
      const sample = start + offset < samples.length ? Math.abs(samples[start + offset] ?? 0) : 0;
      // A broken decoder's NaN must not poison the bar.
      if (sample > loudest) loudest = sample;
    }
    bars.push(Math.min(MAX_VALUE, Math.max(MIN_VALUE, loudest)));
  }
  return bars;
}

/** The fixed shape shown whenever the real one cannot be had: high at both ends, low in the middle. */
export function fallbackWaveform(): number[] {
  return Array.from(
    { length: BAR_COUNT },
    (_, bar) => 0.25 + 0.75 * Math.abs(Math.cos((Math.PI * bar) / 31)),
  );
}

/** Heights in pixels of the bars drawn until the waveform is ready. */
export function placeholderHeights(): number[] {
  return Array.from({ length: BAR_COUNT }, (_, bar) => 6 + ((7 * bar) % 18));
}

export function barHeight(value: number): number {
  return Math.round(4 + 18 * value);
}

/** Played bars lead the way: while playing, the bar under the playhead already counts. */
export function isPlayed(bar: number, progress: number, playing: boolean): boolean {
  const head = progress * BAR_COUNT;
  return bar < head || (playing && bar <= head);
}
