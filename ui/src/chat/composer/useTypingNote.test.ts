import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { ANNA, settle } from './composerTestKit';
import { useTypingNote } from './useTypingNote';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the typing note', () => {
  it('goes on every keystroke; a refused one is logged once per chat view', async () => {
    const host = installFakeHost(() => Promise.reject(new Error('not connected')));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = renderHook(() => useTypingNote(ANNA));
    result.current();
    result.current();
    await settle();
    expect(host.invoke).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls).toEqual([['[chat] typing note not delivered: not connected']]);
    host.remove();
  });
});
