import { act, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { steadySchedule, subscribeFrames, tickedSchedule } from './clock';
import { spritePaths } from './paths';
import { SmileyPicker } from './SmileyPicker';
import { SmileyText } from './SmileyText';
import { FRAMES } from './sprites';

/** Which named frame a drawn smiley shows, read back from its paths. */
function shownFrame(svg: Element): string {
  const drawn = [...svg.querySelectorAll('path')].map((path) => ({
    colour: path.getAttribute('fill'),
    d: path.getAttribute('d'),
  }));
  const found = Object.entries(FRAMES).find(
    ([, sprite]) => JSON.stringify(spritePaths(sprite)) === JSON.stringify(drawn),
  );
  return found?.[0] ?? 'unknown';
}

const smileyIn = (container: HTMLElement, name: string) => {
  const svg = container.querySelector(`svg.smiley[data-smiley="${name}"]`);
  if (!svg) throw new Error(`no ${name} drawn`);
  return svg;
};

const advance = (ms: number) => {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
};

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  act(() => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

function stubReducedMotion(matches: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return matches;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal(
    'matchMedia',
    vi.fn(() => query),
  );
  return {
    set(next: boolean) {
      matches = next;
      act(() => {
        for (const listener of listeners) listener();
      });
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setVisibility('visible');
});

describe('the smileys clock', () => {
  it.each([
    ['smile', 300, ['A', 'B', 'A', 'B', 'A']],
    ['laugh', 240, ['laugh1', 'laugh2', 'laugh1']],
    ['wink', 320, ['wink1', 'wink2', 'wink1']],
    ['heart', 420, ['heart', 'A', 'heart']],
    ['cool', 300, ['cool1', 'cool2', 'cool1']],
  ])('%s changes frame every %i ms', (name, frameMs, frames) => {
    const { container } = render(<SmileyText text={`:${name}:`} />);
    const svg = smileyIn(container, name);
    frames.forEach((frame, step) => {
      if (step > 0) {
        advance(frameMs - 1);
        expect(shownFrame(svg)).toBe(frames[step - 1]);
        advance(1);
      }
      expect(shownFrame(svg)).toBe(frame);
    });
  });

  it('smile-static shows frame B and takes no timer', () => {
    const { container } = render(<SmileyText text=":smile-static:" />);
    expect(shownFrame(smileyIn(container, 'smile-static'))).toBe('B');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs one timer for many smileys, and none once the last is gone', () => {
    const first = render(<SmileyText text=":smile: :laugh: :wink: :heart: :cool:" />);
    const second = render(<SmileyText text=":smile: :smile: :heart:" />);
    expect(vi.getTimerCount()).toBe(1);
    advance(1000);
    expect(vi.getTimerCount()).toBe(1);
    first.unmount();
    expect(vi.getTimerCount()).toBe(1);
    second.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('starts over from the first frame after it stopped', () => {
    const first = render(<SmileyText text=":heart:" />);
    advance(420);
    first.unmount();
    const { container } = render(<SmileyText text=":heart:" />);
    expect(shownFrame(smileyIn(container, 'heart'))).toBe('heart');
  });

  it('holds still while the window is hidden and goes on where it stopped', () => {
    const { container } = render(<SmileyText text=":heart:" />);
    const svg = smileyIn(container, 'heart');
    advance(420);
    expect(shownFrame(svg)).toBe('A');
    setVisibility('hidden');
    expect(vi.getTimerCount()).toBe(0);
    advance(5000);
    expect(shownFrame(svg)).toBe('A');
    setVisibility('visible');
    advance(419);
    expect(shownFrame(svg)).toBe('A');
    advance(1);
    expect(shownFrame(svg)).toBe('heart');
  });

  it('does not run under reduced motion, and every smiley shows its first frame', () => {
    const motion = stubReducedMotion(true);
    const { container } = render(<SmileyText text=":smile: :heart:" />);
    expect(vi.getTimerCount()).toBe(0);
    advance(2000);
    expect(shownFrame(smileyIn(container, 'heart'))).toBe('heart');
    motion.set(false);
    advance(420);
    expect(shownFrame(smileyIn(container, 'heart'))).toBe('A');
    motion.set(true);
    expect(shownFrame(smileyIn(container, 'heart'))).toBe('heart');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('tells each follower only of its own frame changes', () => {
    const calls = { steady300: 0, steady420: 0, ticked: 0 };
    const stops = [
      subscribeFrames(steadySchedule(2, 300), () => (calls.steady300 += 1)),
      subscribeFrames(steadySchedule(2, 420), () => (calls.steady420 += 1)),
      // Ticks of 300 ms from 100 ms on, frames of 420 ms: changes at 700 ms and 1000 ms.
      subscribeFrames(tickedSchedule(2, 420, 100, 300), () => (calls.ticked += 1)),
    ];
    vi.advanceTimersByTime(1260);
    for (const stop of stops) stop();
    expect(calls).toEqual({ steady300: 4, steady420: 3, ticked: 2 });
  });

  it('steps the picker on its own 300 ms beat from the same clock', () => {
    const { container } = render(<SmileyText text=":wink:" />);
    const inMessage = smileyIn(container, 'wink');
    advance(100);
    const ignore = () => undefined;
    render(<SmileyPicker anchor={createRef()} onPick={ignore} onClose={ignore} onDismiss={ignore} />);
    const cell = (name: string) => {
      const svg = screen.getByRole('button', { name: `:${name}:` }).querySelector('svg');
      if (!svg) throw new Error(`no ${name} in the picker`);
      return shownFrame(svg);
    };
    // React's own zero-delay work goes first; what remains is the clock.
    advance(0);
    expect(vi.getTimerCount()).toBe(1);
    const seen = [0, 1, 2, 3, 4, 5].map((tick) => {
      if (tick > 0) advance(300);
      return [cell('heart'), cell('laugh'), cell('smile-static'), shownFrame(inMessage)];
    });
    // Heart (420 ms): frame ⌊ticks × 300 / 420⌋; laugh (240 ms): ⌊ticks × 300 / 240⌋; the wink in the
    // message keeps its own 320 ms from the clock's start (100, 400, 700, 1000, 1300, 1600 ms).
    expect(seen).toEqual([
      ['heart', 'laugh1', 'B', 'wink1'],
      ['heart', 'laugh2', 'B', 'wink2'],
      ['A', 'laugh1', 'B', 'wink1'],
      ['heart', 'laugh2', 'B', 'wink2'],
      ['heart', 'laugh2', 'B', 'wink1'],
      ['A', 'laugh1', 'B', 'wink2'],
    ]);
  });

  it.each([
    [0, 0],
    [299, 0],
    [300, 0],
    [600, 1],
    [900, 0],
    [1200, 0],
    [1500, 1],
    [1800, 0],
  ])('the picker beat: at %i ms a 420 ms smiley shows frame %i', (at, frame) => {
    // ⌊ticks × 300 / 420⌋ mod 2 over whole 300 ms ticks.
    expect(tickedSchedule(2, 420, 0, 300).frameAt(at)).toBe(frame);
  });
});
