import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ClientSnapshot, ConversationDelta } from '../host/clientTypes';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { clientSnapshot, conversation, delta, message } from './testRecords';
import { ClientStore } from './clientStore';
import { conversationMessages } from './conversations';
import {
  conversationsWithUnread,
  createContactEntriesSelector,
  messagesInOrder,
  totalUnread,
} from './selectors';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';

interface Harness {
  host: FakeHost;
  store: ClientStore;
  /** Answers the oldest open client_snapshot request. */
  answer: (snapshot: ClientSnapshot) => Promise<void>;
  fail: (text: string) => Promise<void>;
  snapshotRequests: () => number;
  send: (...deltas: ConversationDelta[]) => void;
  ids: (jid: string) => readonly string[];
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function harness(): Harness {
  const open: { resolve: (value: unknown) => void; reject: (error: Error) => void }[] = [];
  const host = installFakeHost((command) =>
    command === 'client_snapshot'
      ? new Promise((resolve, reject) => open.push({ resolve, reject }))
      : Promise.resolve(null),
  );
  const store = new ClientStore();
  store.attach();
  return {
    host,
    store,
    async answer(snapshot) {
      open.shift()?.resolve(snapshot);
      await settle();
    },
    async fail(text) {
      open.shift()?.reject(new Error(text));
      await settle();
    },
    snapshotRequests: () =>
      host.invoke.mock.calls.filter(([command]) => command === 'client_snapshot').length,
    send(...deltas) {
      for (const change of deltas) host.emit('conversations', change);
    },
    ids: (jid) => conversationMessages(store.getState().conversations, jid).ids,
  };
}

const withBob = (seq: number) =>
  clientSnapshot({
    conversations: {
      seq,
      order: [BOB],
      conversations: [conversation(BOB)],
      messages: { [BOB]: [message('m1', 100)] },
    },
  });

const add = (seq: number, id: string) => delta(seq, { messages: { [BOB]: [message(id, 100 + seq)] } });

afterEach(() => {
  delete window.veltra;
});

describe('the client store', () => {
  it('asks for a snapshot when attached and takes every part of it', async () => {
    const { store, answer, snapshotRequests } = harness();
    expect(snapshotRequests()).toBe(1);
    expect(store.getState().synced).toBe(false);
    await answer(
      clientSnapshot({
        status: 'reconnecting',
        domain: 'example.org',
        subscriptionRequests: [CAROL],
        key: {
          state: 'locked',
          fingerprint: '',
          restoreFailed: null,
          initialising: true,
          recoveryCodePending: true,
        },
      }),
    );
    expect(store.getState()).toMatchObject({
      synced: true,
      status: 'reconnecting',
      jid: 'alice@example.org',
      domain: 'example.org',
      subscriptionRequests: [CAROL],
      key: { state: 'locked', recoveryCodePending: true },
    });
  });

  it('applies deltas that follow on one by one', async () => {
    const { answer, send, ids, snapshotRequests } = harness();
    await answer(withBob(7));
    send(add(8, 'm2'), add(9, 'm3'));
    expect(ids(BOB)).toEqual(['m1', 'm2', 'm3']);
    expect(snapshotRequests()).toBe(1);
  });

  it.each([
    ['the same number', 7],
    ['an older number', 3],
  ])('drops a delta with %s', async (_what, seq) => {
    const { answer, send, ids, snapshotRequests } = harness();
    await answer(withBob(7));
    send(add(seq, 'stale'));
    expect(ids(BOB)).toEqual(['m1']);
    expect(snapshotRequests()).toBe(1);
  });

  it('asks for one snapshot at a gap, keeps what arrives meanwhile and applies only what is newer', async () => {
    const { answer, send, ids, snapshotRequests } = harness();
    await answer(withBob(7));
    send(add(9, 'gap'));
    send(add(10, 'm10'), add(12, 'm12'), add(11, 'm11'));
    expect(snapshotRequests()).toBe(2);
    expect(ids(BOB)).toEqual(['m1']);
    // The snapshot already holds up to 10; 11 and 12 go on top, in number order.
    const fresh = withBob(10);
    fresh.conversations.messages[BOB]?.push(message('gap', 109), message('m10', 110));
    await answer(fresh);
    expect(ids(BOB)).toEqual(['m1', 'gap', 'm10', 'm11', 'm12']);
    expect(snapshotRequests()).toBe(2);
    send(add(13, 'm13'));
    expect(ids(BOB)).toEqual(['m1', 'gap', 'm10', 'm11', 'm12', 'm13']);
  });

  it('asks again when the deltas kept still leave a gap after the snapshot', async () => {
    const { answer, send, snapshotRequests, ids } = harness();
    await answer(withBob(7));
    send(add(9, 'm9'), add(12, 'm12'));
    await answer(withBob(9));
    expect(snapshotRequests()).toBe(3);
    expect(ids(BOB)).toEqual(['m1']);
  });

  it('keeps deltas that arrive before the first snapshot', async () => {
    const { answer, send, ids, snapshotRequests } = harness();
    send(add(3, 'old'), add(6, 'm6'));
    expect(snapshotRequests()).toBe(1);
    await answer(withBob(5));
    expect(ids(BOB)).toEqual(['m1', 'm6']);
  });

  it('after a failed snapshot the next delta asks again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fail, answer, send, ids, snapshotRequests } = harness();
    await fail('core not ready');
    expect(warn).toHaveBeenCalledWith('[store] snapshot failed: core not ready');
    send(add(4, 'm4'));
    expect(snapshotRequests()).toBe(2);
    await answer(withBob(3));
    expect(ids(BOB)).toEqual(['m1', 'm4']);
  });

  it('a refresh while a snapshot is on its way asks once more after it', async () => {
    const { store, answer, snapshotRequests } = harness();
    store.refresh();
    store.refresh();
    expect(snapshotRequests()).toBe(1);
    await answer(withBob(1));
    expect(snapshotRequests()).toBe(2);
  });

  it('a reset delta empties the conversations', async () => {
    const { store, answer, send } = harness();
    await answer(withBob(1));
    send(delta(2, { reset: true }));
    expect(store.getState().conversations.order).toEqual([]);
  });

  it('follows status, own bare JID, own presence and subscription requests', async () => {
    const { store, host, answer } = harness();
    await answer(withBob(1));
    host.emit('status', 'reconnecting');
    host.emit('connected', { jid: 'alice@example.org/veltra-desktop' });
    const presence = {
      standardId: 'away',
      xStatus: null,
      birthday: true,
      xstatusId: null,
      xstatusDesc: null,
    };
    host.emit('own-presence', presence);
    host.emit('subscription-request', { jid: CAROL });
    host.emit('subscription-request', { jid: 'dave@example.org' });
    host.emit('subscription-request', { jid: CAROL });
    host.emit('subscription-request', { jid: 'erin@example.org' });
    host.emit('subscription-request-withdrawn', { jid: 'dave@example.org' });
    host.emit('subscription-request-answered', { jid: 'erin@example.org', accepted: true });
    expect(store.getState()).toMatchObject({
      status: 'reconnecting',
      jid: 'alice@example.org',
      ownPresence: presence,
      subscriptionRequests: [CAROL],
    });
  });

  it.each<[string, [string, unknown][], object]>([
    [
      'a failed restore waits for the user',
      [['key-restore-failed', { reason: 'wrong-recovery-code', text: 'Wrong recovery code' }]],
      { restoreFailed: { reason: 'wrong-recovery-code', text: 'Wrong recovery code' } },
    ],
    [
      'a restored key ends the failure',
      [
        ['key-restore-failed', { reason: 'unreachable', text: 'Server unreachable' }],
        ['key-restored', { fingerprint: 'b'.repeat(40), method: 'recovery-code' }],
      ],
      { restoreFailed: null, fingerprint: 'b'.repeat(40) },
    ],
    [
      'a usable key ends the failure',
      [
        ['key-restore-failed', { reason: 'unreachable', text: 'Server unreachable' }],
        ['key-state', { state: 'ready', fingerprint: 'c'.repeat(40) }],
      ],
      { restoreFailed: null, state: 'ready', fingerprint: 'c'.repeat(40) },
    ],
    [
      'a locked key leaves the failure',
      [
        ['key-restore-failed', { reason: 'key-locked', text: 'Key locked' }],
        ['key-state', { state: 'locked', fingerprint: '' }],
      ],
      { restoreFailed: { reason: 'key-locked', text: 'Key locked' }, state: 'locked' },
    ],
    [
      'a new identity waits for its recovery code to be shown',
      [['key-backup-required', { fingerprint: 'd'.repeat(40) }]],
      { recoveryCodePending: true, fingerprint: 'd'.repeat(40) },
    ],
  ])('key status: %s', async (_what, events, expected) => {
    const { store, host, answer } = harness();
    await answer(withBob(1));
    for (const [name, payload] of events) host.emit(name, payload);
    expect(store.getState().key).toMatchObject(expected);
  });

  it('forgets the pending recovery code once acknowledged', async () => {
    const { store, host, answer } = harness();
    await answer(withBob(1));
    host.emit('key-backup-required', { fingerprint: 'd'.repeat(40) });
    store.recoveryCodeAcknowledged();
    expect(store.getState().key.recoveryCodePending).toBe(false);
  });

  it('stops following the core when detached', () => {
    const host = installFakeHost(() => new Promise(() => {}));
    const detach = new ClientStore().attach();
    expect(host.listenerCount('conversations')).toBe(1);
    detach();
    expect(host.listenerCount('conversations')).toBe(0);
    expect(host.listenerCount('key-state')).toBe(0);
  });
});

describe('selectors', () => {
  async function synced(fields: Parameters<typeof clientSnapshot>[0]) {
    const { store, answer, send } = harness();
    await answer(clientSnapshot(fields));
    return { store, send };
  }

  it.each<[string, number[], number, number]>([
    ['no unread', [0, 0, 0], 0, 0],
    ['unread in two conversations', [3, 0, 2], 5, 2],
  ])('count unread messages and conversations: %s', async (_what, unread, total, conversations) => {
    const { store } = await synced({
      conversations: {
        seq: 1,
        order: [],
        conversations: unread.map((count, index) => conversation(`u${index}@example.org`, { unread: count })),
        messages: {},
      },
    });
    expect(totalUnread(store.getState())).toBe(total);
    expect(conversationsWithUnread(store.getState())).toBe(conversations);
  });

  it('contact entries keep their identity until their conversation or last message changes', async () => {
    const { store, send } = await synced({
      conversations: {
        seq: 1,
        order: [BOB, CAROL],
        conversations: [conversation(BOB), conversation(CAROL)],
        messages: { [BOB]: [message('m1', 100)] },
      },
    });
    const select = createContactEntriesSelector();
    const first = select(store.getState());
    expect(first.map((entry) => [entry.conversation.jid, entry.last?.id])).toEqual([
      [BOB, 'm1'],
      [CAROL, undefined],
    ]);

    // An older message changes nothing the list shows.
    send(delta(2, { messages: { [BOB]: [message('m0', 50)] } }));
    expect(select(store.getState())).toBe(first);

    send(delta(3, { conversations: [conversation(CAROL, { typing: true })] }));
    const second = select(store.getState());
    expect(second).not.toBe(first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]?.conversation.typing).toBe(true);

    send(delta(4, { order: [CAROL, BOB] }));
    const third = select(store.getState());
    expect(third.map((entry) => entry.conversation.jid)).toEqual([CAROL, BOB]);
    expect(third[1]).toBe(second[0]);
  });

  it('messages in order are the same array while the list is unchanged', async () => {
    const { store, send } = await synced({
      conversations: {
        seq: 1,
        order: [BOB, CAROL],
        conversations: [conversation(BOB), conversation(CAROL)],
        messages: { [BOB]: [message('m2', 200), message('m1', 100)] },
      },
    });
    const bob = () => messagesInOrder(conversationMessages(store.getState().conversations, BOB));
    const first = bob();
    expect(first.map((record) => record.id)).toEqual(['m1', 'm2']);
    send(delta(2, { messages: { [CAROL]: [message('c1', 300)] } }));
    expect(bob()).toBe(first);
  });
});
