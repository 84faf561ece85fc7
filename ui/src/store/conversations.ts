// The page's copy of the core's conversations, kept normalised: records by key plus the keys in display
// order. Applying a snapshot or a delta builds new containers only where something changed, so a row
// memoised on a record (or a view on one conversation's message list) re-renders only for its own change.
import type {
  ConversationDelta,
  ConversationRecord,
  ConversationSnapshot,
  MessageRecord,
} from '../host/clientTypes';

export interface ConversationMessages {
  readonly byId: ReadonlyMap<string, MessageRecord>;
  /** Ids in display order: by timestamp, then arrival. */
  readonly ids: readonly string[];
}

export interface ConversationsState {
  /** Conversation JIDs in the core's display order. */
  readonly order: readonly string[];
  readonly byJid: ReadonlyMap<string, ConversationRecord>;
  readonly messages: ReadonlyMap<string, ConversationMessages>;
}

export const EMPTY_CONVERSATIONS: ConversationsState = {
  order: [],
  byJid: new Map(),
  messages: new Map(),
};

const EMPTY_MESSAGES: ConversationMessages = { byId: new Map(), ids: [] };

/** Records are flat values: equal fields mean the same record, whatever object carries them. */
export function sameRecord<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  const keysA = Object.keys(a) as (keyof T)[];
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((key) => Object.is(a[key], b[key]));
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

function displayCompare(a: MessageRecord, b: MessageRecord): number {
  return a.timestamp - b.timestamp || a.arrival - b.arrival;
}

/** Index after every message that sorts at or before `message`. */
function insertionIndex(
  ids: readonly string[],
  byId: ReadonlyMap<string, MessageRecord>,
  message: MessageRecord,
): number {
  let low = 0;
  let high = ids.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    const other = byId.get(ids[middle] ?? '');
    if (other && displayCompare(other, message) <= 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

function applyMessageChanges(
  previous: ConversationMessages,
  removed: readonly string[] | undefined,
  changed: readonly MessageRecord[] | undefined,
): ConversationMessages {
  // Copied on the first change only; an untouched list stays the same object.
  let byId = previous.byId as Map<string, MessageRecord>;
  let ids = previous.ids as string[];
  const writableById = () => {
    if (byId === previous.byId) byId = new Map(byId);
    return byId;
  };
  const writableIds = () => {
    if (ids === previous.ids) ids = [...ids];
    return ids;
  };

  const gone = new Set((removed ?? []).filter((id) => byId.has(id)));
  if (gone.size > 0) {
    const map = writableById();
    for (const id of gone) map.delete(id);
    ids = ids.filter((id) => !gone.has(id));
  }

  for (const message of changed ?? []) {
    const current = byId.get(message.id);
    if (current && sameRecord(current, message)) continue;
    const map = writableById();
    if (current && displayCompare(current, message) === 0) {
      map.set(message.id, message);
      continue;
    }
    const list = writableIds();
    if (current) list.splice(list.indexOf(message.id), 1);
    map.set(message.id, message);
    const last = map.get(list[list.length - 1] ?? '');
    // Almost every new message is the newest: no search for those.
    if (!last || displayCompare(last, message) <= 0) list.push(message.id);
    else list.splice(insertionIndex(list, map, message), 0, message.id);
  }

  if (byId === previous.byId) return previous;
  return { byId, ids: sameList(ids, previous.ids) ? previous.ids : ids };
}

/** The order the core gave, kept to known conversations, with any it left out appended. */
function completeOrder(
  wanted: readonly string[],
  byJid: ReadonlyMap<string, ConversationRecord>,
  previous: readonly string[],
): readonly string[] {
  const seen = new Set<string>();
  const order: string[] = [];
  for (const jid of wanted) {
    if (byJid.has(jid) && !seen.has(jid)) {
      seen.add(jid);
      order.push(jid);
    }
  }
  if (order.length < byJid.size) {
    for (const jid of byJid.keys()) if (!seen.has(jid)) order.push(jid);
  }
  return sameList(order, previous) ? previous : order;
}

/** The whole state from a snapshot; records equal to ones already held keep their identity. */
export function applyConversationSnapshot(
  previous: ConversationsState,
  snapshot: ConversationSnapshot,
): ConversationsState {
  const byJid = new Map<string, ConversationRecord>();
  for (const record of snapshot.conversations) {
    const held = previous.byJid.get(record.jid);
    byJid.set(record.jid, held && sameRecord(held, record) ? held : record);
  }

  const messages = new Map<string, ConversationMessages>();
  for (const jid of byJid.keys()) {
    const held = previous.messages.get(jid) ?? EMPTY_MESSAGES;
    const incoming = snapshot.messages[jid] ?? [];
    const byId = new Map<string, MessageRecord>();
    let reused = incoming.length === held.ids.length;
    for (const message of incoming) {
      const old = held.byId.get(message.id);
      const kept = old && sameRecord(old, message) ? old : message;
      if (kept !== old) reused = false;
      byId.set(message.id, kept);
    }
    const ids = [...byId.values()].sort(displayCompare).map((message) => message.id);
    messages.set(jid, reused && sameList(ids, held.ids) ? held : { byId, ids });
  }

  const sameConversations =
    byJid.size === previous.byJid.size &&
    [...byJid].every(([jid, record]) => previous.byJid.get(jid) === record);
  const sameMessages =
    messages.size === previous.messages.size &&
    [...messages].every(([jid, list]) => previous.messages.get(jid) === list);
  const order = completeOrder(snapshot.order, byJid, previous.order);
  if (sameConversations && sameMessages && order === previous.order) return previous;
  return {
    order,
    byJid: sameConversations ? previous.byJid : byJid,
    messages: sameMessages ? previous.messages : messages,
  };
}

/** One delta on top of `previous` (which must be the state after the delta numbered one less). */
export function applyConversationDelta(
  previous: ConversationsState,
  delta: ConversationDelta,
): ConversationsState {
  const base = delta.reset ? EMPTY_CONVERSATIONS : previous;
  let byJid: Map<string, ConversationRecord> | null = null;
  let messages: Map<string, ConversationMessages> | null = null;
  let membershipChanged = delta.reset && previous.byJid.size > 0;

  for (const jid of delta.removedConversations) {
    if (!(byJid ?? base.byJid).has(jid)) continue;
    (byJid ??= new Map(base.byJid)).delete(jid);
    (messages ??= new Map(base.messages)).delete(jid);
    membershipChanged = true;
  }

  for (const record of delta.conversations) {
    const held = (byJid ?? base.byJid).get(record.jid);
    if (held && sameRecord(held, record)) continue;
    if (!held) membershipChanged = true;
    (byJid ??= new Map(base.byJid)).set(record.jid, record);
  }

  const finalByJid = byJid ?? base.byJid;
  const touched = new Set([...Object.keys(delta.removedMessages), ...Object.keys(delta.messages)]);
  for (const jid of touched) {
    // Messages only belong to a conversation the page knows.
    if (!finalByJid.has(jid)) continue;
    const held = (messages ?? base.messages).get(jid) ?? EMPTY_MESSAGES;
    const next = applyMessageChanges(held, delta.removedMessages[jid], delta.messages[jid]);
    if (next !== held || !(messages ?? base.messages).has(jid)) {
      (messages ??= new Map(base.messages)).set(jid, next);
    }
  }

  const order =
    delta.order !== undefined || membershipChanged
      ? completeOrder(delta.order ?? base.order, finalByJid, previous.order)
      : previous.order;

  if (!byJid && !messages && order === previous.order && base === previous) return previous;
  return {
    order,
    byJid: finalByJid,
    messages: messages ?? base.messages,
  };
}

/**
 * The messages of one conversation as the core holds them, added to what the page holds (a snapshot
 * brings only each conversation's newest message). Unknown conversations are left alone.
 */
export function loadConversationMessages(
  previous: ConversationsState,
  jid: string,
  records: readonly MessageRecord[],
): ConversationsState {
  if (!previous.byJid.has(jid)) return previous;
  const held = previous.messages.get(jid) ?? EMPTY_MESSAGES;
  const next = applyMessageChanges(held, undefined, records);
  if (next === held) return previous;
  const messages = new Map(previous.messages);
  messages.set(jid, next);
  return { ...previous, messages };
}

export function conversationMessages(state: ConversationsState, jid: string): ConversationMessages {
  return state.messages.get(jid) ?? EMPTY_MESSAGES;
}
