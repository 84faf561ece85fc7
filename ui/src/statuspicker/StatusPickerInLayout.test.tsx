import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../App';
import { scriptHost } from '../app/testHost';
import type { OwnPresence } from '../host/clientTypes';
import { clientSnapshot, conversation } from '../store/testRecords';

const BOB = 'bob@example.org';

afterEach(() => {
  delete window.veltra;
});

async function renderApp() {
  const fake = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        conversations: {
          seq: 1,
          order: [BOB],
          conversations: [conversation(BOB, { name: 'Bob Stone' })],
          messages: {},
        },
      }),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '0.8.11',
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  act(() => {
    fake.emit('focus-conversation', BOB);
  });
  return fake;
}

const chatShown = () => screen.queryByText('Select a conversation to start chatting') === null;

describe('the status picker in the main layout', () => {
  it('Escape closes the x-status popup, then the standard one, and only then deselects the chat', async () => {
    const user = userEvent.setup();
    const fake = await renderApp();
    await user.click(screen.getByTestId('own-status'));
    await user.click(screen.getByTestId('own-xstatus'));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'X-статус' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Статус' })).toBeInTheDocument();
    expect(chatShown()).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(chatShown()).toBe(true);
    await user.keyboard('{Escape}');
    expect(chatShown()).toBe(false);
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }, { jid: null }]);
  });

  it('follows the core\'s "own-presence" event', async () => {
    const fake = await renderApp();
    expect(screen.getByTestId('own-xstatus')).toHaveAttribute('title', 'не установлен');
    const next: OwnPresence = {
      standardId: 'occupied',
      xStatus: 'Сплю',
      birthday: false,
      xstatusId: 'status_020',
      xstatusDesc: null,
    };
    act(() => {
      fake.emit('own-presence', next);
    });
    expect(screen.getByTestId('own-status')).toHaveAttribute('title', 'Статус: Занят');
    expect(screen.getByTestId('own-xstatus')).toHaveAttribute('title', 'Сплю');
  });
});
