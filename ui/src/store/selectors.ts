// Values derived from the client state. Each returns the same value (or the same object) for as long
// as its inputs are the same, so components reading them through the store re-render only on change.
import type { ContactListEntry } from '../contacts/ContactList';
import type { MessageRecord } from '../host/clientTypes';
import type { ClientState } from './clientStore';
import type { ConversationMessages, ConversationsState } from './conversations';

export function totalUnread(state: ClientState): number {
  let total = 0;
  for (const record of state.conversations.byJid.values()) total += Math.max(0, record.unread);
  return total;
}

export function conversationsWithUnread(state: ClientState): number {
  let count = 0;
  for (const record of state.conversations.byJid.values()) if (record.unread > 0) count += 1;
  return count;
}

export function lastMessage(messages: ConversationMessages | undefined): MessageRecord | undefined {
  if (!messages || messages.ids.length === 0) return undefined;
  return messages.byId.get(messages.ids[messages.ids.length - 1] ?? '');
}

const messageLists = new WeakMap<ConversationMessages, readonly MessageRecord[]>();

/** One conversation's messages in display order; the same array while the conversation's list is unchanged. */
export function messagesInOrder(messages: ConversationMessages): readonly MessageRecord[] {
  let list = messageLists.get(messages);
  if (!list) {
    list = messages.ids.flatMap((id) => {
      const message = messages.byId.get(id);
      return message ? [message] : [];
    });
    messageLists.set(messages, list);
  }
  return list;
}

/**
 * The contact list's entries in display order. Each selector keeps its previous result: an entry whose
 * conversation and last message are unchanged is the same object, and the array is the same array
 * when no entry changed.
 */
export function createContactEntriesSelector(): (state: ClientState) => ContactListEntry[] {
  let input: ConversationsState | null = null;
  let entries: ContactListEntry[] = [];
  let byJid = new Map<string, ContactListEntry>();

  return (state) => {
    const conversations = state.conversations;
    if (conversations === input) return entries;
    input = conversations;
    const nextByJid = new Map<string, ContactListEntry>();
    const next: ContactListEntry[] = [];
    let changed = conversations.order.length !== entries.length;
    for (const jid of conversations.order) {
      const conversation = conversations.byJid.get(jid);
      if (!conversation) continue;
      const last = lastMessage(conversations.messages.get(jid));
      const held = byJid.get(jid);
      const entry = held?.conversation === conversation && held.last === last ? held : { conversation, last };
      if (entry !== entries[next.length]) changed = true;
      next.push(entry);
      nextByJid.set(jid, entry);
    }
    byJid = nextByJid;
    if (changed || next.length !== entries.length) entries = next;
    return entries;
  };
}
