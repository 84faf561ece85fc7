import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ResetPreview } from '../host/clientTypes';
import { FactoryResetButton, RESET_ARMED_TITLE, RESET_TITLE } from './FactoryReset';
import { deferred, scriptHost, type Answer } from './testHost';

afterEach(() => {
  vi.useRealTimers();
  delete window.veltra;
});

const PREVIEW: ResetPreview = { conversations: 3, messages: 120, hasKey: true, keyBackedUp: true };

const button = () => screen.getByRole('button', { name: /factory reset/i });
const settle = () =>
  act(async () => {
    await Promise.resolve();
  });

function setUp(answers: { client_reset_preview?: Answer; client_reset?: Answer } = {}) {
  const fake = scriptHost({ client_reset_preview: () => PREVIEW, ...answers });
  render(<FactoryResetButton />);
  return fake;
}

async function openDialog() {
  fireEvent.click(button());
  fireEvent.click(button());
  await settle();
}

describe('the factory reset button', () => {
  it('arms on the first press and disarms by itself after 3 seconds', () => {
    vi.useFakeTimers();
    const fake = setUp();
    expect(button()).toHaveAttribute('title', RESET_TITLE);
    fireEvent.click(button());
    expect(button()).toHaveAttribute('title', RESET_ARMED_TITLE);
    act(() => {
      vi.advanceTimersByTime(2999);
    });
    expect(button()).toHaveAttribute('title', RESET_ARMED_TITLE);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(button()).toHaveAttribute('title', RESET_TITLE);
    // Pressed again after the window: it only arms again.
    fireEvent.click(button());
    expect(button()).toHaveAttribute('title', RESET_ARMED_TITLE);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.commands()).toEqual([]);
  });

  it('a second press while armed disarms it and asks in a dialog, Cancel focused', async () => {
    vi.useFakeTimers();
    const fake = setUp();
    fireEvent.click(button());
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    fireEvent.click(button());
    await settle();
    expect(button()).toHaveAttribute('title', RESET_TITLE);
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    // The disarm timer of the first press is gone: nothing changes later.
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.commands()).toEqual(['client_reset_preview']);
  });
});

describe('the factory reset dialog', () => {
  it.each<[string, ResetPreview, string[]]>([
    [
      'a key backed up on the server',
      PREVIEW,
      [
        'This removes 3 conversations and 120 messages of history, the contacts and the encryption key on this device.',
        'Your key is backed up on the server: it comes back on the next sign-in.',
        'You stay signed in.',
      ],
    ],
    [
      'a key not backed up',
      { conversations: 1, messages: 1, hasKey: true, keyBackedUp: false },
      [
        'This removes 1 conversation and 1 message of history, the contacts and the encryption key on this device.',
        'Your key is not backed up on the server: history encrypted to it becomes unreadable.',
        'You stay signed in.',
      ],
    ],
    [
      'a backup unknown while offline',
      { conversations: 0, messages: 0, hasKey: true, keyBackedUp: null },
      [
        'This removes 0 conversations and 0 messages of history, the contacts and the encryption key on this device.',
        'Whether your key is backed up on the server is unknown while offline.',
        'You stay signed in.',
      ],
    ],
    [
      'no key on this device',
      { conversations: 2, messages: 5, hasKey: false, keyBackedUp: null },
      ['This removes 2 conversations and 5 messages of history and the contacts.', 'You stay signed in.'],
    ],
  ])('says what will be lost with %s', async (_what, preview, lines) => {
    setUp({ client_reset_preview: () => preview });
    await openDialog();
    const paragraphs = [...screen.getByTestId('reset-preview').querySelectorAll('p')];
    expect(paragraphs.map((paragraph) => paragraph.textContent)).toEqual(lines);
  });

  it('still offers the reset when the preview fails, saying so', async () => {
    setUp({
      client_reset_preview: () => {
        throw new Error('store closed');
      },
    });
    await openDialog();
    expect(screen.getByTestId('reset-preview')).toHaveTextContent(
      'What exactly would be removed could not be read: store closed',
    );
    expect(screen.getByRole('button', { name: 'Reset everything' })).toBeEnabled();
  });

  it('confirming resets once and closes when the core is done', async () => {
    const reset = deferred<null>();
    const fake = setUp({ client_reset: () => reset.promise });
    await openDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Reset everything' }));
    expect(screen.getByRole('button', { name: 'Resetting…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Resetting…' }));
    await act(async () => {
      reset.resolve(null);
      await reset.promise;
    });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('client_reset')).toHaveLength(1);
  });

  it('a failed reset is shown in the dialog, which stays open', async () => {
    setUp({
      client_reset: () => {
        throw new Error('database is locked');
      },
    });
    await openDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Reset everything' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('database is locked');
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reset everything' })).toBeEnabled();
  });
});
