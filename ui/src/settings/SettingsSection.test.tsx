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

async function renderSettings(answers: Parameters<typeof scriptHost>[0] = {}): Promise<ScriptedHost> {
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
    ...answers,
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
  it.each<[string, { recoveryCode: string | null; credentialError: string | null }, string, string | null]>([
    ['keeps its code', { recoveryCode: null, credentialError: null }, 'Password changed', null],
    [
      'gets a new code, shown once',
      { recoveryCode: 'FRESHCODE23', credentialError: null },
      'Password changed',
      'FRESHCODE23',
    ],
    [
      'is not stored here',
      { recoveryCode: null, credentialError: 'no keyring' },
      'Password changed, but this device could not store it: no keyring',
      null,
    ],
  ])('changes the password in a dialog; a key that %s', async (_what, result, note, code) => {
    const fake = await renderSettings({ client_change_password: () => result });
    await userEvent.click(screen.getByRole('button', { name: 'Change password' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Change password' }));
    expect(dialog.getByLabelText('Current password')).toHaveFocus();
    await userEvent.type(dialog.getByLabelText('Current password'), 'old pass');
    await userEvent.type(dialog.getByLabelText('New password'), 'new pass');
    await userEvent.type(dialog.getByLabelText('Repeat the new password'), 'new typo');
    await userEvent.click(dialog.getByRole('button', { name: 'Change password' }));
    expect(dialog.getByRole('alert')).toHaveTextContent('The new passwords differ.');
    expect(fake.callsOf('client_change_password')).toEqual([]);
    await userEvent.clear(dialog.getByLabelText('Repeat the new password'));
    await userEvent.type(dialog.getByLabelText('Repeat the new password'), 'new pass');
    await userEvent.click(dialog.getByRole('button', { name: 'Change password' }));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(fake.callsOf('client_change_password')).toEqual([
      { currentPassword: 'old pass', newPassword: 'new pass' },
    ]);
    if (code !== null) {
      expect(screen.getByTestId('recovery-code')).toHaveTextContent(code);
      await userEvent.click(screen.getByRole('button', { name: 'I have saved it' }));
    }
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText(note)).toBeInTheDocument();
  });

  it('shows a refused change in the dialog, which stays', async () => {
    await renderSettings({
      client_change_password: () => {
        throw new Error('The current password is not right.');
      },
    });
    await userEvent.click(screen.getByRole('button', { name: 'Change password' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Change password' }));
    await userEvent.type(dialog.getByLabelText('New password'), 'n');
    await userEvent.type(dialog.getByLabelText('Repeat the new password'), 'n');
    await userEvent.click(dialog.getByRole('button', { name: 'Change password' }));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(dialog.getByRole('alert')).toHaveTextContent('The current password is not right.');
  });

  it('makes a new recovery code after a confirmation and shows it once', async () => {
    const fake = await renderSettings({ client_new_recovery_code: () => 'NEWRECOVERY2' });
    await userEvent.click(screen.getByRole('button', { name: 'New recovery code' }));
    const confirmation = within(screen.getByRole('alertdialog', { name: 'Make a new recovery code?' }));
    expect(confirmation.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await userEvent.click(confirmation.getByRole('button', { name: 'Make a new code' }));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(fake.callsOf('client_new_recovery_code')).toHaveLength(1);
    expect(screen.getByTestId('recovery-code')).toHaveTextContent('NEWRECOVERY2');
    await userEvent.click(screen.getByRole('button', { name: 'I have saved it' }));
    expect(screen.queryByTestId('recovery-code')).toBeNull();
    expect(fake.callsOf('client_ack_recovery_code')).toEqual([]);
  });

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
    expect(screen.getByRole('button', { name: 'Change password' })).toBeEnabled();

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
