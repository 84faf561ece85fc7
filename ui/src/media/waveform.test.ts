import { describe, expect, it } from 'vitest';
import {
  BAR_COUNT,
  barHeight,
  fallbackWaveform,
  isPlayed,
  placeholderHeights,
  waveformFromSamples,
} from './waveform';

// 32 buckets of `bucket` samples, silent except for the given (index → value) peaks.
function samples(bucket: number, peaks: Record<number, number>): Float32Array {
  const data = new Float32Array(bucket * BAR_COUNT);
  for (const [index, value] of Object.entries(peaks)) data[Number(index)] = value;
  return data;
}

describe('waveform from samples', () => {
  it.each([
    ['the loudest sample of each bucket, by magnitude', samples(4, { 0: 0.5, 6: -0.8, 7: 0.3 }), [0.5, 0.8]],
    ['clamped to 0.1 … 1', samples(4, { 1: 1.7, 5: 0.01 }), [1, 0.1]],
    // 256 per bucket → every 4th sample is read: a peak between the reads is not seen.
    ['read with a stride in long buckets', samples(256, { 4: 0.9, [256 + 3]: 0.9 }), [0.9, 0.1]],
    ['a broken decoder’s NaN ignored', samples(4, { 0: Number.NaN, 1: 0.4 }), [0.4, 0.1]],
  ])('takes %s', (_case, data, firstTwo) => {
    const bars = waveformFromSamples(data);
    expect(bars).toHaveLength(BAR_COUNT);
    expect(bars.slice(0, 2).map((value) => Number(value.toFixed(4)))).toEqual(firstTwo);
  });

  it.each([
    ['no samples', [], []],
    ['fewer samples than bars: one each, the rest at the floor', [0.3, -0.6], [0.3, 0.6]],
  ])('copes with %s', (_case, data, leading) => {
    const bars = waveformFromSamples(data);
    expect(bars).toHaveLength(BAR_COUNT);
    expect(bars.slice(0, leading.length)).toEqual(leading);
    expect(bars.slice(leading.length).every((value) => value === 0.1)).toBe(true);
  });

  it('falls back to a fixed shape, high at both ends and lowest in the middle', () => {
    const bars = fallbackWaveform();
    expect(bars).toHaveLength(BAR_COUNT);
    expect(bars[0]).toBe(1);
    expect(bars[31]).toBeCloseTo(1);
    expect(Math.min(...bars)).toBeCloseTo(0.25 + 0.75 * Math.abs(Math.cos((Math.PI * 15) / 31)));
  });

  it('draws placeholder bars of 6 to 23 pixels and real ones of 4 to 22', () => {
    expect(placeholderHeights().slice(0, 4)).toEqual([6, 13, 20, 9]);
    expect([0.1, 0.5, 1].map(barHeight)).toEqual([6, 13, 22]);
  });
});

describe('played bars', () => {
  it.each([
    [0, 0, false, false],
    [0, 0, true, true],
    [15, 0.5, false, true],
    [16, 0.5, false, false],
    [16, 0.5, true, true],
    [17, 0.5, true, false],
    [31, 1, false, true],
  ])('bar %i at progress %f (playing: %s) is played: %s', (bar, progress, playing, played) => {
    expect(isPlayed(bar, progress, playing)).toBe(played);
  });
});
