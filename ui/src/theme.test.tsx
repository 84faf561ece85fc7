import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from './test/fakeHost';
import { useTheme, type Theme } from './theme';

afterEach(() => {
  delete window.veltra;
  document.body.className = '';
});

function shown(): Theme | null {
  if (document.body.classList.contains('dark')) return 'dark';
  return document.body.classList.contains('light') ? 'light' : null;
}

describe('the theme and the desktop', () => {
  it.each<[string, unknown, 'light' | 'dark', Theme, Theme]>([
    ['unset follows the desktop', undefined, 'light', 'light', 'dark'],
    ['"system" follows the desktop', 'system', 'dark', 'dark', 'light'],
    ['an unknown value follows the desktop', 'sepia', 'light', 'light', 'dark'],
    ['a chosen theme stays', 'dark', 'light', 'dark', 'dark'],
    ['a chosen light theme stays', 'light', 'dark', 'light', 'light'],
  ])('%s, live', (_, stored, desktop, atLoad, afterDesktopSwitch) => {
    const host = installFakeHost(undefined, {
      settings: stored === undefined ? {} : { 'veltra.theme': stored },
      desktopTheme: desktop,
    });
    renderHook(() => useTheme(() => {}));
    expect(shown()).toBe(atLoad);
    expect(document.documentElement.style.colorScheme).toBe(atLoad);
    act(() => {
      host.emit('desktop-theme-changed', { theme: desktop === 'light' ? 'dark' : 'light' });
    });
    expect(shown()).toBe(afterDesktopSwitch);
  });

  it('a choice made elsewhere applies at once, and "system" hands back to the desktop', () => {
    const host = installFakeHost(undefined, { settings: {}, desktopTheme: 'light' });
    renderHook(() => useTheme(() => {}));
    act(() => {
      host.emit('settings-changed', { key: 'veltra.theme', value: 'dark' });
    });
    expect(shown()).toBe('dark');
    act(() => {
      host.emit('settings-changed', { key: 'veltra.other', value: 'light' });
      host.emit('desktop-theme-changed', { theme: 'bogus' });
    });
    expect(shown()).toBe('dark');
    act(() => {
      host.emit('settings-changed', { key: 'veltra.theme', value: 'system' });
    });
    expect(shown()).toBe('light');
  });

  it('choosing stores the choice and reports a failed save', async () => {
    const failed = vi.fn();
    const host = installFakeHost((command) =>
      command === 'settings_set' ? Promise.reject(new Error('disk full')) : Promise.resolve(null),
    );
    const { result } = renderHook(() => useTheme(failed));
    act(() => {
      result.current.choose('light');
    });
    expect(shown()).toBe('light');
    expect(host.invoke).toHaveBeenCalledWith('settings_set', { key: 'veltra.theme', value: 'light' });
    await vi.waitFor(() => {
      expect(failed).toHaveBeenCalled();
    });
  });
});
