import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useEntrance } from './useEntrance';

afterEach(() => {
  vi.useRealTimers();
});

type Step = [count: number, lastId: string | null, highlighted: string | null];

describe('the entrance of the newest message', () => {
  it.each<[string, Step[]]>([
    ['the first fill plays it', [[3, 'c', 'c']]],
    [
      'a new message plays it',
      [
        [3, 'c', 'c'],
        [4, 'd', 'd'],
      ],
    ],
    [
      'a message taken away plays nothing',
      [
        [4, 'd', 'd'],
        [3, 'c', 'd'],
      ],
    ],
    [
      'a record changing in place plays nothing',
      [
        [4, 'd', 'd'],
        [4, 'd', 'd'],
      ],
    ],
    ['an empty list plays nothing', [[0, null, null]]],
  ])('%s', (_case, steps) => {
    vi.useFakeTimers();
    const first = steps[0] ?? [0, null, null];
    const view = renderHook(({ count, lastId }) => useEntrance(count, lastId), {
      initialProps: { count: first[0], lastId: first[1] },
    });
    for (const [count, lastId, highlighted] of steps) {
      view.rerender({ count, lastId });
      expect(view.result.current).toBe(highlighted);
    }
    act(() => {
      vi.advanceTimersByTime(320);
    });
    expect(view.result.current).toBeNull();
  });
});
