// Small builders of the core's records for tests.
import type {
  ClientSnapshot,
  ConversationDelta,
  ConversationRecord,
  MessageRecord,
} from '../host/clientTypes';

export const OWN_JID = 'alice@example.org';

export function conversation(jid: string, fields: Partial<ConversationRecord> = {}): ConversationRecord {
  return {
    jid,
    name: jid.split('@')[0] ?? jid,
    unread: 0,
    typing: false,
    online: false,
    statusType: 'online',
    ...fields,
  };
}

export function message(id: string, timestamp: number, fields: Partial<MessageRecord> = {}): MessageRecord {
  return {
    id,
    from: 'bob@example.org',
    to: OWN_JID,
    body: `body of ${id}`,
    timestamp,
    arrival: timestamp,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: true,
    hasMedia: false,
    ...fields,
  };
}

export function delta(seq: number, fields: Partial<ConversationDelta> = {}): ConversationDelta {
  return {
    seq,
    reset: false,
    removedConversations: [],
    conversations: [],
    removedMessages: {},
    messages: {},
    ...fields,
  };
}

export function clientSnapshot(fields: Partial<ClientSnapshot> = {}): ClientSnapshot {
  return {
    status: 'online',
    jid: OWN_JID,
    domain: 'example.org',
    conversations: { seq: 0, order: [], conversations: [], messages: {} },
    ownPresence: { standardId: null, xStatus: null, birthday: false, xstatusId: null, xstatusDesc: null },
    subscriptionRequests: [],
    key: {
      state: 'ready',
      fingerprint: 'a'.repeat(40),
      restoreFailed: null,
      initialising: false,
      recoveryCodePending: false,
    },
    storeError: null,
    ...fields,
  };
}
