import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import type { MessageSearchHit } from '../host/clientTypes';
import { scriptHost, type ScriptedHost } from '../app/testHost';
import { clientSnapshot, conversation, message } from '../store/testRecords';
import { groupHits, movedIndex, shownOrder } from './searchResults';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';

afterEach(() => {
  delete window.veltra;
  vi.useRealTimers();
});

function hit(
  id: string,
  conversationJid: string,
  timestamp: number,
  segments: [string, boolean][],
): MessageSearchHit {
  return {
    id,
    conversation: conversationJid,
    from: conversationJid,
    timestamp,
    field: 'body',
    segments: segments.map(([text, match]) => ({ text, match })),
  };
}

const HITS = [
  hit('c2', CAROL, Date.UTC(2024, 2, 3), [
    ['hello ', false],
    ['<b>carol</b>', true],
  ]),
  hit('b2', BOB, Date.UTC(2024, 2, 2), [['say hello', true]]),
  hit('c1', CAROL, Date.UTC(2024, 2, 1), [['hello', true]]),
];

describe('search results', () => {
  it.each<[string, MessageSearchHit[], string[][]]>([
    ['nothing', [], []],
    ['one conversation', HITS.slice(1, 2), [['b2']]],
    ['groups in the order of their newest hit, hits newest first', HITS, [['c2', 'c1'], ['b2']]],
  ])('groups %s', (_what, hits, groups) => {
    expect(groupHits(hits).map((group) => group.hits.map((one) => one.id))).toEqual(groups);
  });

  it('moves through the shown order and stays inside it', () => {
    const order = shownOrder(groupHits(HITS)).map((one) => one.id);
    expect(order).toEqual(['c2', 'c1', 'b2']);
    expect(
      [
        [0, 'ArrowDown', 3],
        [2, 'ArrowDown', 3],
        [0, 'ArrowUp', 3],
        [1, 'ArrowUp', 3],
        [0, 'ArrowDown', 0],
      ].map(([index, key, count]) =>
        movedIndex(index as number, key as 'ArrowUp' | 'ArrowDown', count as number),
      ),
    ).toEqual([1, 2, 0, 0, 0]);
  });
});

async function renderSearch(hits: MessageSearchHit[] = HITS): Promise<ScriptedHost> {
  const fake = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        conversations: {
          seq: 1,
          order: [BOB, CAROL],
          conversations: [conversation(BOB, { name: 'Bob Stone' }), conversation(CAROL, { name: 'Carol' })],
          messages: { [BOB]: [message('b2', Date.UTC(2024, 2, 2), { body: 'say hello' })] },
        },
      }),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '1.0.0',
    client_search_progress: () => ({ indexed: 10, total: 10, complete: true }),
    client_search_messages: () => hits,
    client_reveal_message: () => true,
    client_conversation_messages: () => [message('b2', Date.UTC(2024, 2, 2), { body: 'say hello' })],
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  const rail = within(screen.getByRole('navigation', { name: 'Sections' }));
  await userEvent.click(rail.getByRole('button', { name: 'Search' }));
  return fake;
}

describe('the Search section', () => {
  it('searches as the user types, groups by conversation and marks matches as text', async () => {
    const fake = await renderSearch();
    expect(screen.getByText(/Type to search your messages/)).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText('Search everything…'), 'hel');
    expect(await screen.findByRole('region', { name: 'Carol' })).toBeInTheDocument();
    expect(fake.callsOf('client_search_messages').at(-1)).toEqual({ query: 'hel', jid: null, limit: 100 });
    const carol = within(screen.getByRole('listbox', { name: 'Matches in Carol' }));
    expect(carol.getAllByRole('option')).toHaveLength(2);
    // The message's own angle brackets stay text.
    const marked = carol.getByText('<b>carol</b>');
    expect(marked.tagName).toBe('MARK');
    expect(document.querySelector('.search-hit b')).toBeNull();
    expect(screen.getAllByRole('option', { selected: true }).map((option) => option.textContent)).toEqual([
      expect.stringContaining('carol'),
    ]);
  });

  it('Down and Enter open the chosen message in its chat', async () => {
    const fake = await renderSearch();
    const field = screen.getByPlaceholderText('Search everything…');
    await userEvent.type(field, 'hello');
    await screen.findByRole('region', { name: 'Bob Stone' });
    await userEvent.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{ArrowUp}{ArrowDown}');
    expect(screen.getByRole('option', { selected: true })).toHaveTextContent('say hello');
    await userEvent.keyboard('{Enter}');
    expect(await screen.findByRole('region', { name: 'Chat with Bob Stone' })).toBeInTheDocument();
    expect(fake.callsOf('client_reveal_message')).toEqual([{ jid: BOB, messageId: 'b2' }]);
    expect(fake.callsOf('client_set_active_conversation')).toEqual([{ jid: BOB }]);
    // The results stay for the next one.
    expect(screen.getByRole('heading', { level: 2, name: 'Search' })).toBeInTheDocument();
  });

  it('says so when nothing matches, and Ctrl+F keeps to the open chat', async () => {
    const fake = await renderSearch([]);
    await userEvent.type(screen.getByPlaceholderText('Search everything…'), 'zeppelin');
    expect(await screen.findByText('No messages match “zeppelin”')).toBeInTheDocument();

    act(() => {
      fake.emit('focus-conversation', BOB);
    });
    await userEvent.keyboard('{Control>}f{/Control}');
    expect(screen.getByText('In Bob Stone')).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText('Search everything…'), 's');
    await screen.findByText('No messages match “zeppelins”');
    expect(fake.callsOf('client_search_messages').at(-1)).toEqual({
      query: 'zeppelins',
      jid: BOB,
      limit: 100,
    });
    await userEvent.click(screen.getByRole('button', { name: 'Search all conversations' }));
    expect(screen.queryByText('In Bob Stone')).toBeNull();
  });

  it('shows how far the index of older messages has come', async () => {
    const fake = await renderSearch();
    act(() => {
      fake.emit('search-index', { indexed: 250, total: 1000, complete: false });
    });
    expect(screen.getByRole('status')).toHaveTextContent('Indexing older messages… 25%');
    act(() => {
      fake.emit('search-index', { indexed: 1000, total: 1000, complete: true });
    });
    expect(screen.queryByText(/Indexing older messages/)).toBeNull();
  });
});
