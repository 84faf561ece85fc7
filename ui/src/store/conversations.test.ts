import { describe, expect, it } from 'vitest';
import type { ConversationDelta, ConversationSnapshot } from '../host/clientTypes';
import { conversation, delta, message } from './testRecords';
import {
  EMPTY_CONVERSATIONS,
  applyConversationDelta,
  applyConversationSnapshot,
  conversationMessages,
  loadConversationMessages,
  type ConversationsState,
} from './conversations';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';
const DAVE = 'dave@example.org';

const snapshot: ConversationSnapshot = {
  seq: 4,
  order: [CAROL, BOB, DAVE],
  conversations: [conversation(BOB, { unread: 2 }), conversation(CAROL), conversation(DAVE)],
  messages: {
    [BOB]: [message('b1', 100), message('b2', 200), message('b3', 300)],
    [CAROL]: [message('c1', 150, { from: CAROL })],
  },
};

function start(): ConversationsState {
  return applyConversationSnapshot(EMPTY_CONVERSATIONS, snapshot);
}

function ids(state: ConversationsState, jid: string): readonly string[] {
  return conversationMessages(state, jid).ids;
}

describe('a conversation snapshot', () => {
  it('holds the order, the records by JID and each conversation messages in display order', () => {
    const state = applyConversationSnapshot(EMPTY_CONVERSATIONS, {
      ...snapshot,
      // Equal timestamps fall back to arrival; the snapshot's own order does not count.
      messages: { [BOB]: [message('late', 300, { arrival: 9 }), message('early', 300, { arrival: 2 })] },
    });
    expect(state.order).toEqual([CAROL, BOB, DAVE]);
    expect(state.byJid.get(BOB)?.unread).toBe(2);
    expect(ids(state, BOB)).toEqual(['early', 'late']);
    expect(ids(state, DAVE)).toEqual([]);
  });

  it('keeps the state itself when applied again with equal records', () => {
    const first = start();
    const copy = structuredClone(snapshot);
    expect(applyConversationSnapshot(first, copy)).toBe(first);
  });

  it('replaces only what differs: the other records and message lists keep their identity', () => {
    const first = start();
    const changed = structuredClone(snapshot);
    changed.conversations[1] = conversation(CAROL, { typing: true });
    const second = applyConversationSnapshot(first, changed);
    expect(second.byJid.get(CAROL)?.typing).toBe(true);
    expect(second.byJid.get(BOB)).toBe(first.byJid.get(BOB));
    expect(second.messages.get(BOB)).toBe(first.messages.get(BOB));
    expect(second.order).toBe(first.order);
  });

  it('keeps the order to known conversations and appends any the order left out', () => {
    const state = applyConversationSnapshot(EMPTY_CONVERSATIONS, {
      ...snapshot,
      order: ['ghost@example.org', DAVE, DAVE],
    });
    expect(state.order).toEqual([DAVE, BOB, CAROL]);
  });
});

describe('a conversation delta', () => {
  it.each<[string, ConversationDelta, Record<string, string[]>]>([
    [
      'appends the newest message',
      delta(5, { messages: { [BOB]: [message('b4', 400)] } }),
      { [BOB]: ['b1', 'b2', 'b3', 'b4'] },
    ],
    [
      'puts an older message where it belongs',
      delta(5, { messages: { [BOB]: [message('b0', 50), message('b25', 250)] } }),
      { [BOB]: ['b0', 'b1', 'b2', 'b25', 'b3'] },
    ],
    [
      'breaks a tie of timestamps by arrival',
      delta(5, { messages: { [BOB]: [message('tie', 200, { arrival: 150 })] } }),
      { [BOB]: ['b1', 'tie', 'b2', 'b3'] },
    ],
    [
      'changes a message in place',
      delta(5, { messages: { [BOB]: [message('b2', 200, { status: 'read' })] } }),
      { [BOB]: ['b1', 'b2', 'b3'] },
    ],
    [
      'removes messages and ignores ids it does not hold',
      delta(5, { removedMessages: { [BOB]: ['b1', 'b3', 'nope'] } }),
      { [BOB]: ['b2'] },
    ],
    [
      'starts the list of a conversation that had none',
      delta(5, { messages: { [DAVE]: [message('d1', 10, { from: DAVE })] } }),
      { [DAVE]: ['d1'], [BOB]: ['b1', 'b2', 'b3'] },
    ],
    [
      'drops messages of a conversation the page does not know',
      delta(5, { messages: { 'ghost@example.org': [message('g1', 10)] } }),
      { 'ghost@example.org': [] },
    ],
  ])('%s', (_what, change, expected) => {
    const state = applyConversationDelta(start(), change);
    for (const [jid, list] of Object.entries(expected)) expect(ids(state, jid)).toEqual(list);
  });

  it('moves a message whose time changed', () => {
    const state = applyConversationDelta(start(), delta(5, { messages: { [BOB]: [message('b1', 350)] } }));
    expect(ids(state, BOB)).toEqual(['b2', 'b3', 'b1']);
  });

  it('keeps the identity of every record and list it does not touch', () => {
    const before = start();
    const after = applyConversationDelta(
      before,
      delta(5, {
        conversations: [conversation(BOB, { unread: 3 })],
        messages: { [BOB]: [message('b4', 400)] },
      }),
    );
    expect(after.byJid.get(CAROL)).toBe(before.byJid.get(CAROL));
    expect(after.messages.get(CAROL)).toBe(before.messages.get(CAROL));
    expect(after.order).toBe(before.order);
    const bobBefore = conversationMessages(before, BOB);
    const bobAfter = conversationMessages(after, BOB);
    expect(bobAfter).not.toBe(bobBefore);
    expect(bobAfter.byId.get('b1')).toBe(bobBefore.byId.get('b1'));
  });

  it('changing a message in place keeps the list of ids', () => {
    const before = start();
    const after = applyConversationDelta(
      before,
      delta(5, { messages: { [BOB]: [message('b2', 200, { status: 'read' })] } }),
    );
    expect(conversationMessages(after, BOB).ids).toBe(conversationMessages(before, BOB).ids);
    expect(conversationMessages(after, BOB).byId.get('b2')?.status).toBe('read');
  });

  it('returns the same state for a delta that repeats what is held', () => {
    const before = start();
    const after = applyConversationDelta(
      before,
      delta(5, { conversations: [conversation(CAROL)], messages: { [BOB]: [message('b1', 100)] } }),
    );
    expect(after).toBe(before);
  });

  it('takes the order only when the delta carries one', () => {
    const before = start();
    const reordered = applyConversationDelta(before, delta(5, { order: [BOB, CAROL, DAVE] }));
    expect(reordered.order).toEqual([BOB, CAROL, DAVE]);
    const unchanged = applyConversationDelta(
      before,
      delta(5, { conversations: [conversation(BOB, { unread: 0 })] }),
    );
    expect(unchanged.order).toBe(before.order);
  });

  it('removes a conversation with its messages and its place in the order', () => {
    const state = applyConversationDelta(start(), delta(5, { removedConversations: [BOB] }));
    expect(state.byJid.has(BOB)).toBe(false);
    expect(state.messages.has(BOB)).toBe(false);
    expect(state.order).toEqual([CAROL, DAVE]);
  });

  it('adds a new conversation to the order even when the delta gives none', () => {
    const state = applyConversationDelta(
      start(),
      delta(5, { conversations: [conversation('erin@example.org')] }),
    );
    expect(state.order).toEqual([CAROL, BOB, DAVE, 'erin@example.org']);
  });

  it('a reset forgets everything held before and applies the rest to an empty state', () => {
    const state = applyConversationDelta(
      start(),
      delta(5, {
        reset: true,
        order: [DAVE],
        conversations: [conversation(DAVE)],
        messages: { [DAVE]: [message('d1', 1, { from: DAVE })] },
      }),
    );
    expect(state.order).toEqual([DAVE]);
    expect([...state.byJid.keys()]).toEqual([DAVE]);
    expect([...state.messages.keys()]).toEqual([DAVE]);
    expect(ids(state, DAVE)).toEqual(['d1']);
  });

  it('a bare reset empties the list', () => {
    const state = applyConversationDelta(start(), delta(5, { reset: true }));
    expect(state.order).toEqual([]);
    expect(state.byJid.size).toBe(0);
    expect(state.messages.size).toBe(0);
  });
});

describe("a conversation's messages loaded when it opens", () => {
  it('joins what the snapshot brought, in display order, and touches nothing else', () => {
    const before = start();
    const after = loadConversationMessages(before, CAROL, [
      message('c0', 50, { from: CAROL }),
      message('c1', 150, { from: CAROL }),
    ]);
    expect(ids(after, CAROL)).toEqual(['c0', 'c1']);
    expect(conversationMessages(after, CAROL).byId.get('c1')).toBe(
      conversationMessages(before, CAROL).byId.get('c1'),
    );
    expect(after.messages.get(BOB)).toBe(before.messages.get(BOB));
    expect(after.byJid).toBe(before.byJid);
  });

  it.each<[string, string, number]>([
    ['an unknown conversation', 'nobody@example.org', 0],
    ['nothing new', CAROL, 1],
  ])('leaves the state as it is for %s', (_, jid, count) => {
    const before = start();
    const loaded = jid === CAROL ? [message('c1', 150, { from: CAROL })] : [message('x', 1)];
    expect(loadConversationMessages(before, jid, loaded)).toBe(before);
    expect(ids(before, jid)).toHaveLength(count);
  });
});
