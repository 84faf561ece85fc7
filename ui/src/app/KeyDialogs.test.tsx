import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { KeyStatus } from '../host/clientTypes';
import { ClientStore } from '../store/clientStore';
import { ClientStoreContext } from '../store/react';
import { clientSnapshot } from '../store/testRecords';
import { CODE_NOT_NEEDED, KeyRestoreGate } from './KeyRestore';
import { RecoveryCodeGate } from './RecoveryCode';
import { deferred, scriptHost, type Answer, type ScriptedHost } from './testHost';

const CODE = 'K7QX-2M9D-PL4R-88ZT';

afterEach(() => {
  delete window.veltra;
  Reflect.deleteProperty(navigator, 'clipboard');
});

const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

async function renderWithKey(
  gate: ReactNode,
  key: Partial<KeyStatus>,
  answers: Record<string, Answer> = {},
): Promise<ScriptedHost> {
  const snapshot = clientSnapshot();
  const fake = scriptHost({
    client_snapshot: () => ({ ...snapshot, key: { ...snapshot.key, ...key } }),
    ...answers,
  });
  const store = new ClientStore();
  store.attach();
  render(<ClientStoreContext value={store}>{gate}</ClientStoreContext>);
  await settle();
  return fake;
}

describe('the recovery code', () => {
  it('is fetched when the snapshot says one waits, and the dialog cannot be dismissed', async () => {
    const fake = await renderWithKey(
      <RecoveryCodeGate />,
      { recoveryCodePending: true },
      {
        client_take_recovery_code: () => CODE,
      },
    );
    const dialog = screen.getByRole('dialog', { name: 'Save your recovery code' });
    expect(screen.getByTestId('recovery-code')).toHaveTextContent(CODE);
    expect(dialog).toHaveTextContent(
      'This unlocks your encrypted history on a new device. Store it somewhere safe — it cannot be recovered.',
    );
    await userEvent.keyboard('{Escape}');
    const backdrop = dialog.parentElement;
    if (backdrop) fireEvent.mouseDown(backdrop);
    expect(screen.getByRole('dialog', { name: 'Save your recovery code' })).toBeInTheDocument();
    expect(fake.callsOf('client_take_recovery_code')).toHaveLength(1);
  });

  it('is fetched when a new identity asks for its backup', async () => {
    const fake = await renderWithKey(<RecoveryCodeGate />, {}, { client_take_recovery_code: () => CODE });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => {
      fake.emit('key-backup-required', { fingerprint: 'e'.repeat(40) });
    });
    await settle();
    expect(screen.getByTestId('recovery-code')).toHaveTextContent(CODE);
  });

  it.each<[string, () => Promise<void>, string]>([
    ['copied', () => Promise.resolve(), 'Copied!'],
    ['refused by the clipboard', () => Promise.reject(new Error('denied')), 'Copy'],
  ])('"Copy" reads what happened: %s', async (_what, writeText, label) => {
    const clipboard = { writeText: vi.fn(writeText) };
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    await renderWithKey(
      <RecoveryCodeGate />,
      { recoveryCodePending: true },
      { client_take_recovery_code: () => CODE },
    );
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(screen.getByRole('button', { name: label })).toBeInTheDocument();
    expect(clipboard.writeText).toHaveBeenCalledWith(CODE);
  });

  it('"I have saved it" acknowledges once and closes; the code reaches no log line', async () => {
    const log = vi.spyOn(console, 'log');
    const warn = vi.spyOn(console, 'warn');
    const ack = deferred<null>();
    const fake = await renderWithKey(
      <RecoveryCodeGate />,
      { recoveryCodePending: true },
      {
        client_take_recovery_code: () => CODE,
        client_ack_recovery_code: () => ack.promise,
      },
    );
    const saved = screen.getByRole('button', { name: 'I have saved it' });
    expect(saved).toHaveFocus();
    fireEvent.click(saved);
    fireEvent.click(saved);
    expect(saved).toBeDisabled();
    await act(async () => {
      ack.resolve(null);
      await ack.promise;
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.callsOf('client_ack_recovery_code')).toHaveLength(1);
    expect(fake.callsOf('client_take_recovery_code')).toHaveLength(1);
    const logged = [...log.mock.calls, ...warn.mock.calls].flat().map(String).join('\n');
    expect(logged).not.toContain(CODE);
  });

  it('a failed acknowledgement keeps the code on screen and says why', async () => {
    await renderWithKey(
      <RecoveryCodeGate />,
      { recoveryCodePending: true },
      {
        client_take_recovery_code: () => CODE,
        client_ack_recovery_code: () => {
          throw new Error('core stopped');
        },
      },
    );
    fireEvent.click(screen.getByRole('button', { name: 'I have saved it' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('core stopped');
    expect(screen.getByTestId('recovery-code')).toHaveTextContent(CODE);
    expect(screen.getByRole('button', { name: 'I have saved it' })).toBeEnabled();
  });

  it('a failed fetch is shown and can be tried again', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let calls = 0;
    const fake = await renderWithKey(
      <RecoveryCodeGate />,
      { recoveryCodePending: true },
      {
        client_take_recovery_code: () => {
          calls += 1;
          if (calls === 1) throw new Error('key not ready');
          return CODE;
        },
      },
    );
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The recovery code could not be shown: key not ready',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(screen.getByTestId('recovery-code')).toHaveTextContent(CODE);
    expect(fake.callsOf('client_take_recovery_code')).toHaveLength(2);
  });
});

const FAILED = { reason: 'wrong-password' as const, text: 'The password does not open the stored key' };

describe('a failed key restore', () => {
  it('shows the core text; "Try again" passes a typed code, trimmed, and then reads the state anew', async () => {
    const fake = await renderWithKey(<KeyRestoreGate />, { restoreFailed: FAILED });
    expect(screen.getByTestId('key-restore-reason')).toHaveTextContent(FAILED.text);
    await userEvent.type(screen.getByLabelText('Recovery code'), '  abc-123 ');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(fake.callsOf('client_retry_key_restore')).toEqual([{ recoveryCode: 'abc-123' }]);
    expect(fake.callsOf('client_snapshot')).toHaveLength(2);
  });

  const AGAIN = {
    reason: 'wrong-recovery-code' as const,
    text: 'The recovery code does not open the escrow',
  };

  it.each<[string, [string, unknown], Partial<KeyStatus>, string | null]>([
    [
      'fails again: the new reason and that it did not work',
      ['key-restore-failed', AGAIN],
      { restoreFailed: AGAIN },
      'Trying again did not restore the key.',
    ],
    [
      'succeeds: the dialog goes',
      ['key-restored', { fingerprint: 'f'.repeat(40), method: 'password' }],
      { restoreFailed: null },
      null,
    ],
  ])('a retry that %s', async (_what, event, after, error) => {
    let fake: ScriptedHost | null = null;
    fake = await renderWithKey(
      <KeyRestoreGate />,
      { restoreFailed: FAILED },
      {
        client_retry_key_restore: () => {
          // As the core does: the outcome is announced, and the state reads so, before the call returns.
          const snapshot = clientSnapshot();
          if (fake)
            fake.answers.client_snapshot = () => ({ ...snapshot, key: { ...snapshot.key, ...after } });
          fake?.emit(event[0], event[1]);
          return null;
        },
      },
    );
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    if (error === null) {
      expect(screen.queryByRole('dialog')).toBeNull();
      return;
    }
    expect(screen.getByTestId('key-restore-reason')).toHaveTextContent(
      'The recovery code does not open the escrow',
    );
    expect(screen.getByRole('alert')).toHaveTextContent(error);
  });

  it('"Try again" without a code retries with the password; a failure is shown', async () => {
    const fake = await renderWithKey(
      <KeyRestoreGate />,
      { restoreFailed: FAILED },
      {
        client_retry_key_restore: () => {
          throw new Error('server unreachable');
        },
      },
    );
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(fake.callsOf('client_retry_key_restore')).toEqual([{ recoveryCode: null }]);
    expect(screen.getByRole('alert')).toHaveTextContent('server unreachable');
  });

  it('goes away once the key is restored', async () => {
    const fake = await renderWithKey(<KeyRestoreGate />, { restoreFailed: FAILED });
    act(() => {
      fake.emit('key-restored', { fingerprint: 'f'.repeat(40), method: 'recovery-code' });
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Later" folds it into a notice that opens it again', async () => {
    await renderWithKey(<KeyRestoreGate />, { restoreFailed: FAILED });
    await userEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    expect(screen.getByRole('dialog', { name: 'Key restore failed' })).toBeInTheDocument();
  });

  it('a new identity is asked for in a confirmation, Cancel focused, that warns about old history', async () => {
    const fake = await renderWithKey(<KeyRestoreGate />, { restoreFailed: FAILED });
    await userEvent.click(screen.getByRole('button', { name: 'Start a new identity' }));
    const confirmation = screen.getByRole('alertdialog', { name: 'Start a new identity?' });
    expect(confirmation).toHaveTextContent(
      'History encrypted to the old key cannot be read on this device afterwards.',
    );
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('client_start_new_identity')).toEqual([]);

    await userEvent.click(screen.getByRole('button', { name: 'Start a new identity' }));
    const buttons = screen.getAllByRole('button', { name: 'Start a new identity' });
    await userEvent.click(buttons[buttons.length - 1] as HTMLElement);
    await settle();
    expect(fake.callsOf('client_start_new_identity')).toEqual([undefined]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a failed new identity is shown in the confirmation', async () => {
    await renderWithKey(
      <KeyRestoreGate />,
      { restoreFailed: FAILED },
      {
        client_start_new_identity: () => {
          throw new Error('key generation failed');
        },
      },
    );
    await userEvent.click(screen.getByRole('button', { name: 'Start a new identity' }));
    const buttons = screen.getAllByRole('button', { name: 'Start a new identity' });
    await userEvent.click(buttons[buttons.length - 1] as HTMLElement);
    await settle();
    expect(screen.getByRole('alertdialog')).toHaveTextContent('key generation failed');
  });
});

describe('a recovery code typed while the device holds the key', () => {
  it('is said not to have been needed, until dismissed', async () => {
    const fake = await renderWithKey(<KeyRestoreGate />, { state: 'ready' });
    expect(screen.queryByText(CODE_NOT_NEEDED)).toBeNull();
    act(() => {
      fake.emit('recovery-code-not-needed', { fingerprint: 'f'.repeat(40) });
    });
    expect(screen.getByRole('status')).toHaveTextContent(CODE_NOT_NEEDED);
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(CODE_NOT_NEEDED)).toBeNull();
  });
});

describe('a key locked by a password changed elsewhere', () => {
  const CHANGED = { reason: 'password-changed' as const, text: 'core text' };
  const ASKED = 'Your password was changed. Enter your previous password to unlock your encryption key.';

  it.each<[string, { recoveryCode: string | null } | Error, string | null, boolean]>([
    ['unlocks: the dialog goes', { recoveryCode: null }, null, false],
    [
      'unlocks a key that had no code: the new code is shown once',
      { recoveryCode: 'NEWCODE234' },
      null,
      true,
    ],
    [
      'is refused: the reason shows and the question stays',
      new Error('That is not your previous password.'),
      'That is not your previous password.',
      false,
    ],
  ])('asks for the previous password, which %s', async (_what, answer, error, codeShown) => {
    let fake: ScriptedHost | null = null;
    fake = await renderWithKey(
      <KeyRestoreGate />,
      { state: 'locked', restoreFailed: CHANGED },
      {
        client_unlock_with_previous_password: () => {
          if (answer instanceof Error) throw answer;
          const snapshot = clientSnapshot();
          if (fake)
            fake.answers.client_snapshot = () => ({
              ...snapshot,
              key: { ...snapshot.key, state: 'ready', restoreFailed: null },
            });
          fake?.emit('key-state', { state: 'ready', fingerprint: 'f'.repeat(40) });
          return answer;
        },
      },
    );
    const dialog = screen.getByRole('dialog', { name: 'Unlock your encryption key' });
    expect(dialog).toHaveTextContent(ASKED);
    expect(screen.getByLabelText('Previous password')).toHaveFocus();
    await userEvent.type(screen.getByLabelText('Previous password'), 'old secret');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(fake.callsOf('client_unlock_with_previous_password')).toEqual([{ password: 'old secret' }]);
    expect(fake.callsOf('client_retry_key_restore')).toEqual([]);
    if (error !== null) {
      expect(screen.getByRole('alert')).toHaveTextContent(error);
      expect(screen.getByRole('dialog', { name: 'Unlock your encryption key' })).toBeInTheDocument();
      return;
    }
    if (codeShown) {
      expect(screen.getByTestId('recovery-code')).toHaveTextContent('NEWCODE234');
      await userEvent.click(screen.getByRole('button', { name: 'I have saved it' }));
      expect(fake.callsOf('client_ack_recovery_code')).toEqual([]);
    }
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('takes the recovery code instead when no previous password is typed', async () => {
    const fake = await renderWithKey(<KeyRestoreGate />, { state: 'locked', restoreFailed: CHANGED });
    await userEvent.type(screen.getByLabelText('Recovery code'), 'ABCD');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(fake.callsOf('client_retry_key_restore')).toEqual([{ recoveryCode: 'ABCD' }]);
    expect(fake.callsOf('client_unlock_with_previous_password')).toEqual([]);
  });
});
