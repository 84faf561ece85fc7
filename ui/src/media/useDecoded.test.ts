import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDecoded } from './useDecoded';

afterEach(() => {
  Reflect.deleteProperty(HTMLImageElement.prototype, 'decode');
});

describe('a picture decoded before it is drawn', () => {
  it.each([
    ['decodes', () => Promise.resolve(), 'decoded'],
    ['cannot be decoded', () => Promise.reject(new Error('EncodingError')), 'broken'],
  ] as const)('is drawn only once it %s', async (_case, decode, expected) => {
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { configurable: true, value: vi.fn(decode) });
    const { result } = renderHook(() => useDecoded('blob:picture'));
    expect(result.current).toBe('pending');
    await act(() => Promise.resolve());
    expect(result.current).toBe(expected);
  });

  it('waits for nothing without a URL, and draws at once where the engine cannot decode ahead', () => {
    expect(renderHook(() => useDecoded(undefined)).result.current).toBe('pending');
    expect(renderHook(() => useDecoded('blob:picture')).result.current).toBe('decoded');
  });
});
