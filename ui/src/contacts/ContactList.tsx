import type { ConversationRecord, MessageRecord } from '../host/clientTypes';

export interface ContactListEntry {
  conversation: ConversationRecord;
  /** The conversation's last message, if any. */
  last: MessageRecord | undefined;
}

export interface ContactListProps {
  /** Every conversation in the client's display order (the list filters, never reorders). */
  entries: ContactListEntry[];
  /** The user's own bare JID ("You: " prefix, the Saved-messages row); null before sign-in. */
  ownJid: string | null;
  selectedJid: string | null;
  /** The list panel's filter text, as typed. */
  filter: string;
  onSelect: (jid: string) => void;
}

// Placeholder with the final signature; the contact list replaces it.
export function ContactList({ entries }: ContactListProps) {
  return <div>{entries.length}</div>;
}
