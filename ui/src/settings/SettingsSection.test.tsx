import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../App';
import { scriptHost, type ScriptedHost } from '../app/testHost';
import { clientSnapshot } from '../store/testRecords';
import { formatBytes } from './settingsText';

afterEach(() => {
  delete window.veltra;
});

describe('sizes', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3.25 * 1024 * 1024 * 1024, '3.3 GB'],
    [-1, '?'],
  ])('%d bytes read "%s"', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

async function renderSettings(): Promise<ScriptedHost> {
  let media = 2048;
  const fake = scriptHost({
    client_snapshot: () => clientSnapshot({}),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '1.2.3',
    client_fingerprints: () => ({ own: '0123456789abcdef0123456789abcdef01234567', peer: null }),
    client_storage_usage: () => ({ databaseBytes: 3 * 1024 * 1024, mediaCacheBytes: media }),
    client_clear_media_cache: () => {
      media = 0;
      return null;
    },
    settings_get: () => 'dark',
    settings_set: () => null,
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  await userEvent.click(
    within(screen.getByRole('navigation', { name: 'Sections' })).getByRole('button', { name: 'Settings' }),
  );
  return fake;
}

describe('the Settings section', () => {
  it('shows every group and saves each control at once', async () => {
    const fake = await renderSettings();
    const pane = within(screen.getByRole('main', { name: 'Settings' }));
    for (const group of ['Notifications', 'Appearance', 'Account', 'Encryption', 'Storage', 'About']) {
      expect(pane.getByRole('region', { name: group })).toBeInTheDocument();
    }
    expect(await screen.findByTestId('own-fingerprint')).toHaveTextContent(
      '0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567',
    );
    expect(screen.getByText('1.2.3')).toBeInTheDocument();
    expect(await screen.findByText('3.0 MB')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Change password' })).toBeDisabled();

    await userEvent.click(screen.getByRole('radio', { name: 'Follow the system' }));
    expect(fake.callsOf('settings_set')).toContainEqual({ key: 'veltra.theme', value: 'system' });

    await userEvent.click(screen.getByRole('switch', { name: 'Message previews' }));
    expect(
      fake.callsOf('settings_set').some((call) => (call as { key: string }).key === 'veltra.notifications'),
    ).toBe(true);

    await userEvent.click(screen.getByRole('switch', { name: 'Sound' }));
    expect(screen.getByRole('switch', { name: 'Sound' })).toHaveAttribute('aria-checked', 'false');
    expect(fake.callsOf('settings_set')).toContainEqual({
      key: 'veltra.notifications',
      value: expect.objectContaining({ sound: false }) as unknown,
    });

    await userEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(fake.callsOf('client_clear_media_cache')).toHaveLength(1);
    expect(await screen.findByText('0 B')).toBeInTheDocument();
  });

  it('lists its groups in the list column; choosing one moves the keyboard to it in the main pane', async () => {
    await renderSettings();
    const nav = within(screen.getByRole('navigation', { name: 'Settings groups' }));
    expect(nav.getAllByRole('button').map((item) => item.textContent)).toEqual([
      'Notifications',
      'Appearance',
      'Desktop',
      'Account',
      'Encryption',
      'Storage',
      'About',
    ]);
    expect(screen.queryByRole('searchbox')).toBeNull();
    await userEvent.click(nav.getByRole('button', { name: 'Storage' }));
    expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Storage' }));
    expect(nav.getByRole('button', { name: 'Storage' })).toHaveAttribute('aria-current', 'true');
  });
});
