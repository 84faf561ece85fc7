import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installLogBridge } from './host/logBridge';
import { start } from './start';
import { installFakeHost } from './test/fakeHost';
import { clientSnapshot } from './store/testRecords';
import { HIDDEN_WINDOW_CLASS } from './visibility';

afterEach(() => {
  // start() installs the bridge on the real console; installing again hands back its remover.
  installLogBridge()();
  delete window.veltra;
  document.body.innerHTML = '';
  document.body.className = '';
  document.documentElement.className = '';
  Reflect.deleteProperty(document, 'visibilityState');
});

describe('start', () => {
  it('stops with "root element missing" and touches nothing when there is no root', () => {
    const host = installFakeHost();
    const consoleLog = console.log;
    expect(() => start()).toThrow('root element missing');
    expect(console.log).toBe(consoleLog);
    expect(host.invoke).not.toHaveBeenCalled();
    expect(document.body.childElementCount).toBe(0);
  });

  it('installs the log bridge before rendering, then renders the app root and follows visibility', async () => {
    const answers: Record<string, unknown> = {
      client_snapshot: clientSnapshot(),
      client_auto_sign_in: { outcome: 'signed-in', prefill: null, error: null },
      app_version: '0.8.11',
    };
    const host = installFakeHost((command) => Promise.resolve(answers[command] ?? null), {
      settings: { 'veltra.theme': 'light' },
    });
    document.body.innerHTML = '<div id="root"></div>';

    // The automatic sign-in, the snapshot and the version query answer inside act too.
    const root = await act(async () => {
      const started = start();
      await new Promise((resolve) => setTimeout(resolve, 0));
      return started;
    });

    expect(host.invoke.mock.calls[0]).toEqual([
      'log_webview',
      { level: 'log', message: '[logBridge] installed' },
    ]);
    // The main layout is there from the start, while the automatic sign-in runs.
    expect(screen.getByRole('navigation', { name: 'Sections' })).toBeInTheDocument();
    expect(host.invoke.mock.calls.map(([command]) => command)).toEqual(
      expect.arrayContaining(['client_snapshot', 'client_auto_sign_in']),
    );
    expect(document.body.classList.contains('light')).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe('light');

    // Animations follow the window: hidden in the tray, the root says so.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.documentElement.classList.contains(HIDDEN_WINDOW_CLASS)).toBe(true);
    act(() => {
      root.unmount();
    });
  });
});
