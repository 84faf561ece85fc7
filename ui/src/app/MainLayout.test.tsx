import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import type { ClientSnapshot, ConnectionStatus } from '../host/clientTypes';
import { clientSnapshot, conversation, delta, message, OWN_JID } from '../store/testRecords';
import { scriptHost, type ScriptedHost } from './testHost';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';

afterEach(() => {
  delete window.veltra;
  vi.unstubAllGlobals();
});

function withConversations(unread: [number, number] = [0, 0]): ClientSnapshot {
  return clientSnapshot({
    conversations: {
      seq: 1,
      order: [BOB, CAROL],
      conversations: [
        conversation(BOB, { name: 'Bob Stone', unread: unread[0], online: true }),
        conversation(CAROL, { name: 'Carol', unread: unread[1] }),
      ],
      messages: {
        [BOB]: [
          message('b1', Date.UTC(2024, 0, 1, 9, 5), { body: 'first line\nsecond line' }),
          message('b2', Date.UTC(2024, 0, 1, 9, 7), { from: OWN_JID, to: BOB, body: '<b>not bold</b>' }),
        ],
      },
    },
  });
}

async function renderMain(snapshot: ClientSnapshot = withConversations(), extra = {}): Promise<ScriptedHost> {
  const fake = scriptHost({
    client_snapshot: () => snapshot,
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '0.8.11',
    ...extra,
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return fake;
}

function focus(fake: ScriptedHost, jid: string) {
  act(() => {
    fake.emit('focus-conversation', jid);
  });
}

const placeholder = () => screen.queryByText('Select a conversation to start chatting');
const rail = () => within(screen.getByRole('navigation', { name: 'Sections' }));

describe('the rail', () => {
  it.each<[string, [number, number], string | null, string | null]>([
    ['no unread messages', [0, 0], null, null],
    ['five unread messages in two conversations', [3, 2], '5', '2'],
    ['unread messages in one conversation', [4, 0], '4', '1'],
  ])('badges with %s', async (_what, unread, messages, contacts) => {
    await renderMain(withConversations(unread));
    const badge = (name: string) => within(rail().getByRole('button', { name })).queryByTestId('rail-badge');
    expect(badge('Messages')?.textContent ?? null).toBe(messages);
    expect(badge('Contacts')?.textContent ?? null).toBe(contacts);
  });

  it('follows unread counts as deltas change them', async () => {
    const fake = await renderMain(withConversations([1, 0]));
    act(() => {
      fake.emit(
        'conversations',
        delta(2, { conversations: [conversation(CAROL, { name: 'Carol', unread: 6 })] }),
      );
    });
    expect(
      within(rail().getByRole('button', { name: 'Messages' })).getByTestId('rail-badge'),
    ).toHaveTextContent('7');
  });

  it('marks the sections to come and draws their numbers from 1 to 9', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.999);
    await renderMain();
    for (const label of ['Mail', 'Notes', 'Calendar', 'Reminders', "Agent's Mail"]) {
      const button = rail().getByRole('button', { name: `${label} — coming soon` });
      expect(button).toHaveAttribute('title', `${label} — coming soon`);
      expect(button).toHaveTextContent('9');
    }
    expect(rail().getAllByRole('button')).toHaveLength(10);
  });

  it.each<[string, string, string, string | null]>([
    ['Rooms', 'Search rooms…', 'Rooms — coming soon', 'New room'],
  ])(
    '%s shows its header, filter and body; its action does nothing yet',
    async (label, placeholderText, body, action) => {
      await renderMain();
      await userEvent.click(rail().getByRole('button', { name: label }));
      expect(screen.getByRole('heading', { level: 2, name: label })).toBeInTheDocument();
      expect(screen.getByPlaceholderText(placeholderText)).toBeInTheDocument();
      expect(screen.getByText(body)).toBeInTheDocument();
      if (action !== null) expect(screen.getByRole('button', { name: action })).toBeDisabled();
      expect(screen.getByRole('button', { name: 'Archived' })).toBeDisabled();
    },
  );
});

describe('the list panel', () => {
  it('shows the version, or "?" when the host cannot tell', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await renderMain(withConversations(), {
      app_version: () => {
        throw new Error('no version');
      },
    });
    expect(screen.getByText('v?')).toBeInTheDocument();
    expect(console.warn).toHaveBeenCalledWith('[shell] getVersion failed: no version');
  });

  it('a list row selects its conversation; the filter text stays across sections', async () => {
    const fake = await renderMain();
    await userEvent.type(screen.getByPlaceholderText('Search chats…'), 'car');
    const list = within(screen.getByRole('list', { name: 'Conversations' }));
    expect(list.getAllByRole('button')).toHaveLength(1);
    await userEvent.click(list.getByRole('button', { name: /Carol/ }));
    expect(screen.getByRole('region', { name: 'Chat with Carol' })).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: CAROL }]);
    await userEvent.click(rail().getByRole('button', { name: 'Rooms' }));
    expect(screen.getByPlaceholderText('Search rooms…')).toHaveValue('car');
  });

  it('the New chat dialog searches the directory and opens the chosen user through the core', async () => {
    const fake = await renderMain(withConversations(), {
      client_search_users: () => [{ jid: 'dave@example.org', name: 'Dave' }],
    });
    await userEvent.click(screen.getByRole('button', { name: 'New message' }));
    await userEvent.type(screen.getByRole('textbox', { name: 'Search users' }), 'dav');
    // The search waits for the typing to pause; the whole layout re-renders on a busy machine, so the
    // answer gets longer than the default second to show.
    await userEvent.click(await screen.findByRole('button', { name: /Dave/ }, { timeout: 4000 }));
    expect(fake.callsOf('client_search_users')).toEqual([{ query: 'dav' }]);
    expect(fake.callsOf('client_open_contact')).toEqual([{ jid: 'dave@example.org', name: 'Dave' }]);
    expect(screen.queryByRole('textbox', { name: 'Search users' })).toBeNull();
  });

  it('subscription requests sit above the list and are answered through the core', async () => {
    const fake = await renderMain(clientSnapshot({ subscriptionRequests: ['erin@example.org'] }));
    const requests = within(screen.getByRole('region', { name: 'Subscription requests' }));
    expect(requests.getByText('erin@example.org')).toBeInTheDocument();
    await userEvent.click(requests.getByRole('button', { name: 'Accept' }));
    expect(fake.callsOf('client_answer_subscription')).toEqual([{ jid: 'erin@example.org', accept: true }]);
    act(() => {
      fake.emit('subscription-request-withdrawn', { jid: 'erin@example.org' });
    });
    expect(screen.queryByText('erin@example.org')).toBeNull();
  });

  it.each<[ConnectionStatus, string | null, boolean]>([
    ['online', null, false],
    ['connecting', '…', true],
    ['reconnecting', 'reconnecting…', true],
    ['error', 'error', false],
    ['disconnected', 'offline', false],
  ])('status %s: indicator %s, spinner %s', async (status, word, spinner) => {
    const fake = await renderMain();
    act(() => {
      fake.emit('status', status);
    });
    const indicator = screen.queryByRole('status', { name: /^Connection:/ });
    expect(indicator?.textContent ?? null).toBe(word);
    expect(screen.queryByRole('status', { name: 'Connecting' }) !== null).toBe(spinner);
  });

  it('the footer shows the own status and user name while online, "Offline" otherwise', async () => {
    const fake = await renderMain(
      clientSnapshot({
        ownPresence: {
          standardId: 'away',
          xStatus: null,
          birthday: false,
          xstatusId: null,
          xstatusDesc: null,
        },
      }),
    );
    const own = screen.getByTestId('own-status');
    expect(own).toHaveAttribute('title', 'Статус: Отошёл');
    expect(own).toHaveAttribute('lang', 'ru');
    expect(own).toHaveTextContent('alice');
    act(() => {
      fake.emit('status', 'reconnecting');
    });
    expect(screen.getByTestId('own-status')).toHaveAttribute('title', 'Offline');
    expect(screen.getByTestId('own-status')).not.toHaveTextContent('alice');
  });
});

describe('selection', () => {
  it('"focus-conversation" selects and shows the conversation, leaving the section as it is', async () => {
    const fake = await renderMain();
    await userEvent.click(rail().getByRole('button', { name: 'Rooms' }));
    focus(fake, BOB);
    expect(screen.getByRole('heading', { name: 'Bob Stone' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'Rooms' })).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }]);
  });

  it.each<[string, string | null, string | null]>([
    ['a chat the host was asked to open before the layout showed', BOB, 'Bob Stone'],
    ['nothing asked', null, null],
  ])('at start: %s', async (_what, request, heading) => {
    const fake = await renderMain(withConversations(), { client_take_focus_request: () => request });
    expect(fake.callsOf('client_take_focus_request')).toHaveLength(1);
    expect(screen.queryByRole('heading', { name: 'Bob Stone' }) !== null).toBe(heading !== null);
    expect(fake.callsOf('client_set_active_conversation')).toEqual(
      request === null ? [] : [{ jid: request }],
    );
  });

  it('the chat opens with its header and its message list', async () => {
    const fake = await renderMain();
    focus(fake, BOB);
    const chatRegion = screen.getByRole('region', { name: 'Chat with Bob Stone' });
    // The rows themselves are the list's (laid out by the virtualiser, which jsdom cannot measure).
    expect(within(chatRegion).getByRole('log')).toBeInTheDocument();
    expect(within(chatRegion).getByText('В сети')).toHaveAttribute('lang', 'ru');
  });

  it('a conversation without messages says so', async () => {
    const fake = await renderMain();
    focus(fake, CAROL);
    const chat = within(screen.getByRole('region', { name: 'Chat with Carol' }));
    expect(chat.getByText('No messages yet')).toBeInTheDocument();
    expect(chat.getByText('offline')).toBeInTheDocument();
  });

  it('Back deselects; Forward does nothing', async () => {
    const fake = await renderMain();
    expect(screen.getByRole('button', { name: 'Back' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Forward' })).toBeDisabled();
    focus(fake, BOB);
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(placeholder()).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }, { jid: null }]);
  });

  it('deleting the selected conversation shows the placeholder and tells the core nothing is open', async () => {
    const fake = await renderMain();
    focus(fake, BOB);
    act(() => {
      fake.emit('conversations', delta(2, { removedConversations: [BOB], order: [CAROL] }));
    });
    expect(placeholder()).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }, { jid: null }]);
  });

  it('a conversation focused before it arrives stays selected and shows once it does', async () => {
    const fake = await renderMain();
    focus(fake, 'dave@example.org');
    expect(placeholder()).toBeInTheDocument();
    act(() => {
      fake.emit(
        'conversations',
        delta(2, { conversations: [conversation('dave@example.org', { name: 'Dave' })] }),
      );
    });
    expect(screen.getByRole('heading', { name: 'Dave' })).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: 'dave@example.org' }]);
  });
});

describe('Escape', () => {
  it('closes the New chat dialog first, then deselects the conversation', async () => {
    const fake = await renderMain();
    focus(fake, BOB);
    await userEvent.click(screen.getByRole('button', { name: 'New message' }));
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Bob Stone' })).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(placeholder()).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }, { jid: null }]);
  });

  it('inside an open dialog goes no further than the dialog', async () => {
    const fake = await renderMain();
    focus(fake, BOB);
    await userEvent.click(screen.getByRole('button', { name: /^Factory reset/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Click again to confirm factory reset' }));
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Bob Stone' })).toBeInTheDocument();
  });
});

describe('phone width', () => {
  function phoneWidth() {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(max-width: 767px)',
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
  }

  it('shows the list alone, then the chat alone with "Close chat"', async () => {
    phoneWidth();
    const fake = await renderMain();
    expect(screen.queryByRole('navigation', { name: 'Sections' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(placeholder()).toBeNull();
    focus(fake, BOB);
    expect(screen.queryByRole('heading', { level: 2, name: 'Messages' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Close chat' }));
    expect(screen.getByRole('heading', { level: 2, name: 'Messages' })).toBeInTheDocument();
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }, { jid: null }]);
  });
});
