import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../../test/fakeHost';
import { useSpelling } from './spelling';

afterEach(() => {
  delete window.veltra;
});

describe('the composer spell-checks', () => {
  it.each<[string, unknown, boolean]>([
    ['unset', undefined, true],
    ['on', true, true],
    ['off', false, false],
    ['an unknown value', 'no', true],
  ])('%s at load', (_, stored, expected) => {
    installFakeHost(undefined, { settings: stored === undefined ? {} : { 'veltra.spelling': stored } });
    expect(renderHook(() => useSpelling()).result.current).toBe(expected);
  });

  it('follows the setting live', () => {
    const host = installFakeHost();
    const { result } = renderHook(() => useSpelling());
    act(() => {
      host.emit('settings-changed', { key: 'veltra.spelling', value: false });
    });
    expect(result.current).toBe(false);
    act(() => {
      host.emit('settings-changed', { key: 'veltra.theme', value: true });
      host.emit('settings-changed', { key: 'veltra.spelling', value: true });
    });
    expect(result.current).toBe(true);
  });
});
