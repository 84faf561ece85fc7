import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { scriptHost, type Answer } from '../app/testHost';
import { clientSnapshot } from '../store/testRecords';

afterEach(() => {
  delete window.veltra;
  vi.restoreAllMocks();
});

async function renderApp(updaterStatus: Answer, updaterCheck: Answer = () => ({ outcome: 'none' })) {
  const host = scriptHost({
    client_snapshot: () => clientSnapshot(),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '0.8.11',
    updater_status: updaterStatus,
    updater_check: updaterCheck,
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return host;
}

const checkButton = () => screen.queryByRole('button', { name: 'Check for updates' });
const banner = () => screen.queryByRole('complementary', { name: 'Application update' });

describe('updates in the main layout', () => {
  it.each<[string, Answer, boolean]>([
    ['a build with an update server', () => ({ configured: true, update: null }), true],
    ['a build without one', () => ({ configured: false, update: null }), false],
    ['an updater that gives no answer', () => null, false],
    [
      'an updater that fails to say',
      () => {
        throw new Error('no such command');
      },
      false,
    ],
  ])('offers the check button beside the version for %s', async (_what, status, offered) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = await renderApp(status);
    const version = screen.getByText('v0.8.11');
    expect(host.callsOf('updater_status')).toHaveLength(1);
    if (offered) {
      expect(version.nextElementSibling).toContainElement(checkButton());
      expect(checkButton()).toHaveAttribute('title', 'Check for updates');
    } else {
      expect(checkButton()).toBeNull();
    }
    expect(banner()).toBeNull();
  });

  it('shows an update the host found before the page asked', async () => {
    await renderApp(() => ({ configured: true, update: { version: '0.9.0', notes: '' } }));
    expect(banner()).toHaveTextContent('Update to Veltra 0.9.0 is available');
  });

  it('brings an update found by the check button into the banner', async () => {
    await renderApp(
      () => ({ configured: true, update: null }),
      () => ({ outcome: 'update', update: { version: '0.9.0', notes: 'Faster sync' } }),
    );
    const button = checkButton();
    expect(button).not.toBeNull();
    fireEvent.click(button as HTMLElement);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.getByTestId('update-check-answer')).toHaveTextContent('update!');
    expect(banner()).toHaveTextContent('Update to Veltra 0.9.0 is available — Faster sync');
  });
});
