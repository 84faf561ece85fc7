import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { scriptHost, type Answer } from '../app/testHost';
import type { MessageEventPayload } from '../host/clientTypes';
import { clientSnapshot, conversation, message, OWN_JID } from '../store/testRecords';
import { NOTIFICATION_SETTINGS_KEY } from './settings';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';

afterEach(() => {
  delete window.veltra;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function renderApp(stored: unknown, granted: Answer, request: Answer = () => false) {
  const host = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        jid: OWN_JID,
        conversations: {
          seq: 1,
          order: [BOB, CAROL],
          conversations: [conversation(BOB), conversation(CAROL)],
          messages: {},
        },
      }),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '0.8.11',
    settings_get: (args) => (args?.key === NOTIFICATION_SETTINGS_KEY ? stored : null),
    notif_permission_granted: granted,
    notif_request_permission: request,
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return host;
}

describe('notifications as the app starts', () => {
  it.each<[string, unknown, Answer, string[], boolean]>([
    ['new user: checked once, card offered', {}, () => false, ['notif_permission_granted'], true],
    ['granted: checked, no card', { onboarded: true }, () => true, ['notif_permission_granted'], false],
    [
      'answered before, not granted: asked once, no card',
      { onboarded: true },
      () => false,
      ['notif_permission_granted', 'notif_request_permission', 'notif_permission_granted'],
      false,
    ],
  ])('%s', async (_what, stored, granted, asked, card) => {
    const host = await renderApp(stored, granted);
    expect(host.commands().filter((command) => command.startsWith('notif_'))).toEqual(asked);
    expect(screen.queryByRole('complementary', { name: 'Enable notifications' }) !== null).toBe(card);
    expect(screen.getByRole('button', { name: 'Notifications' })).toBeInTheDocument();
    expect(host.commands()).not.toContain('set_unread_count');
  });
});

describe('the chime in the signed-in layout', () => {
  it('sounds for another conversation, not for the one open', async () => {
    const started: number[] = [];
    class FakeAudioContext {
      currentTime = 0;
      state = 'running';
      destination = {};
      resume = () => Promise.resolve();
      createGain = () => ({
        connect: () => undefined,
        gain: { setValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined },
      });
      createOscillator = () => ({
        type: '',
        frequency: { value: 0 },
        connect: () => undefined,
        start: (at: number) => started.push(at),
        stop: () => undefined,
      });
    }
    vi.stubGlobal('AudioContext', FakeAudioContext);
    const host = await renderApp({ onboarded: true }, () => true);
    act(() => {
      host.emit('focus-conversation', BOB);
    });
    const incoming = (from: string, id: string): MessageEventPayload => ({
      ...message(id, 1_000, { from }),
      fresh: true,
      conversation: from,
    });
    act(() => {
      host.emit('message', incoming(BOB, 'b1'));
    });
    expect(started).toHaveLength(0);
    act(() => {
      host.emit('message', incoming(CAROL, 'c1'));
    });
    expect(started).toHaveLength(3);
  });
});
