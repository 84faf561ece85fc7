import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MessageRecord } from '../host/clientTypes';
import { ClientStore } from '../store/clientStore';
import { ClientStoreContext } from '../store/react';
import { clientSnapshot, conversation, message } from '../store/testRecords';
import { ChatPanel } from './ChatPanel';
import { deferred, scriptHost, type Deferred } from './testHost';

vi.mock('../chat/list/MessageList', () => import('../chat/testDoubles'));
vi.mock('../chat/composer/Composer', () => import('../chat/testDoubles'));

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';

afterEach(() => {
  delete window.veltra;
});

const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

const NEWEST = message('b3', Date.UTC(2024, 0, 1, 9, 3), { body: 'newest' });

async function renderPanel() {
  const requests: { jid: string; answer: Deferred<MessageRecord[]> }[] = [];
  const fake = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        conversations: {
          seq: 1,
          order: [BOB, CAROL],
          conversations: [conversation(BOB, { name: 'Bob' }), conversation(CAROL, { name: 'Carol' })],
          messages: { [BOB]: [NEWEST] },
        },
      }),
    client_conversation_messages: (args) => {
      const answer = deferred<MessageRecord[]>();
      requests.push({ jid: String(args?.jid), answer });
      return answer.promise;
    },
  });
  const store = new ClientStore();
  store.attach();
  await settle();
  const panel = (jid: string) =>
    createElement(
      ClientStoreContext,
      { value: store },
      createElement(ChatPanel, { jid, phone: false, onClose: () => {} }),
    );
  const view = render(panel(BOB));
  await settle();
  const answer = async (index: number, records: MessageRecord[]) => {
    await act(async () => {
      requests[index]?.answer.resolve(records);
      await requests[index]?.answer.promise;
    });
  };
  return {
    fake,
    store,
    requests,
    answer,
    show: (jid: string) => {
      view.rerender(panel(jid));
    },
  };
}

const bodies = () => within(screen.getByTestId('message-list')).queryAllByText(/./, { selector: 'span' });

describe('the chat panel', () => {
  it('fetches the whole conversation when it opens and again after every snapshot', async () => {
    const { store, requests, answer } = await renderPanel();
    expect(requests.map((request) => request.jid)).toEqual([BOB]);
    expect(bodies().map((body) => body.textContent)).toEqual(['newest']);
    await answer(0, [message('b1', Date.UTC(2024, 0, 1, 9, 1), { body: 'older' }), NEWEST]);
    expect(bodies().map((body) => body.textContent)).toEqual(['older', 'newest']);
    store.refresh();
    await settle();
    expect(requests.map((request) => request.jid)).toEqual([BOB, BOB]);
  });

  it('an answer overtaken by a later request is not applied', async () => {
    const { store, answer } = await renderPanel();
    store.refresh();
    await settle();
    await answer(1, [{ ...NEWEST, body: 'newest, corrected' }]);
    await answer(0, [NEWEST]);
    expect(bodies().map((body) => body.textContent)).toEqual(['newest, corrected']);
  });

  it('another conversation gets a view of its own, nothing carried over', async () => {
    const { requests, show } = await renderPanel();
    await userEvent.click(screen.getByRole('button', { name: 'Reply b3' }));
    await userEvent.click(screen.getByRole('button', { name: 'Verify fingerprint' }));
    expect(screen.getByRole('region', { name: 'Verify E2E key' })).toBeInTheDocument();
    show(CAROL);
    await settle();
    expect(screen.getByRole('region', { name: 'Chat with Carol' })).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Verify E2E key' })).toBeNull();
    expect(screen.getByTestId('composer-targets')).toHaveTextContent('reply:null=- edit:null=-');
    expect(requests.map((request) => request.jid)).toEqual([BOB, CAROL]);
  });
});
