import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptHost, type Answer } from '../app/testHost';
import { CHECK_RESULT_SHOWN_MS, UpdateCheckButton } from './UpdateCheckButton';
import { UpdateStore, UpdateStoreContext } from './updateStore';

afterEach(() => {
  delete window.veltra;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const button = () => screen.getByRole('button', { name: 'Check for updates' });
const answerText = () => screen.queryByTestId('update-check-answer')?.textContent ?? null;
const spinning = () => button().classList.contains('update-check--checking');

/** The button with the store it reports to; `found` records what reaches the banner's store. */
function renderButton() {
  const store = new UpdateStore();
  const found = vi.spyOn(store, 'reportManualFind');
  render(
    <UpdateStoreContext value={store}>
      <UpdateCheckButton />
    </UpdateStoreContext>,
  );
  return { store, found };
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

const UPDATE = { outcome: 'update', update: { version: '0.9.0', notes: 'Faster sync' } };

describe('the check button', () => {
  it.each<[string, Answer, string, string, unknown]>([
    ['an update', () => UPDATE, 'update!', 'Check for updates', { version: '0.9.0', notes: 'Faster sync' }],
    ['no update', () => ({ outcome: 'none' }), 'up to date', 'Check for updates', null],
    [
      'a failed check',
      () => ({ outcome: 'failed', error: 'server said 503' }),
      'check failed',
      'server said 503',
      null,
    ],
    [
      'a check that never reached the host',
      () => {
        throw new Error('command refused');
      },
      'check failed',
      'command refused',
      null,
    ],
    [
      'an answer without an update',
      () => ({ outcome: 'update' }),
      'check failed',
      'the updater gave no usable answer',
      null,
    ],
  ])('shows %s for a while, then the icon again', async (_what, answer, text, title, announced) => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = scriptHost({ updater_check: answer });
    const { store, found } = renderButton();

    fireEvent.click(button());
    await flush();
    expect(host.callsOf('updater_check')).toHaveLength(1);
    expect(answerText()).toBe(text);
    expect(button()).toHaveAttribute('title', title);
    expect(spinning()).toBe(false);
    expect(found.mock.calls).toEqual(announced === null ? [] : [[announced]]);
    expect(store.getState().update).toEqual(announced);

    await act(() => vi.advanceTimersByTimeAsync(CHECK_RESULT_SHOWN_MS - 1));
    expect(answerText()).toBe(text);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(answerText()).toBeNull();
    expect(button()).toHaveAttribute('title', 'Check for updates');
  });

  it('spins while a check runs and ignores clicks meanwhile', async () => {
    const check = deferred<unknown>();
    const host = scriptHost({ updater_check: () => check.promise });
    renderButton();

    fireEvent.click(button());
    fireEvent.click(button());
    await act(async () => {
      await Promise.resolve();
    });
    fireEvent.click(button());
    expect(spinning()).toBe(true);
    expect(button()).toHaveAttribute('aria-busy', 'true');
    expect(host.callsOf('updater_check')).toHaveLength(1);

    check.resolve({ outcome: 'none' });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(spinning()).toBe(false);
    expect(answerText()).toBe('up to date');

    // Done: the next click checks again.
    host.answers.updater_check = () => ({ outcome: 'none' });
    fireEvent.click(button());
    expect(host.callsOf('updater_check')).toHaveLength(2);
  });
});
