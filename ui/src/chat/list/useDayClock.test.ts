import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDayClock } from './useDayClock';

afterEach(() => {
  vi.useRealTimers();
});

describe('the day labels’ clock', () => {
  it('moves on just after midnight, and again the night after', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2027, 0, 4, 23, 59, 0));
    const { result } = renderHook(() => useDayClock());
    const start = result.current;
    act(() => {
      vi.advanceTimersByTime(59_000);
    });
    expect(result.current).toBe(start);
    act(() => {
      vi.advanceTimersByTime(2_000);
    });
    expect(new Date(result.current).getDate()).toBe(5);
    act(() => {
      vi.advanceTimersByTime(24 * 3600_000);
    });
    expect(new Date(result.current).getDate()).toBe(6);
  });
});
