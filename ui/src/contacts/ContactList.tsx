import { useCallback, useLayoutEffect, useRef } from 'react';
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';
import { ContactRow } from './ContactRow';
import { matchesFilter, normalisedFilter } from './rowText';
import './contacts.css';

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

/** The conversations of the Messages section, one row each, in the client's order. */
export function ContactList({ entries, ownJid, selectedJid, filter, onSelect }: ContactListProps) {
  // Rows get one select function for the life of the list, so a new callback from the owner does not
  // re-render every row; it always calls the owner's latest one.
  const latestOnSelect = useRef(onSelect);
  useLayoutEffect(() => {
    latestOnSelect.current = onSelect;
  }, [onSelect]);
  const select = useCallback((jid: string) => {
    latestOnSelect.current(jid);
  }, []);

  const needle = normalisedFilter(filter);
  const shown = entries.filter((entry) => matchesFilter(entry.conversation, needle));

  if (shown.length === 0) {
    return (
      <div className="contact-list contact-list--empty">
        <p className="contact-list__empty-title">No conversations yet.</p>
        <p className="contact-list__empty-hint">Add a contact from the roster.</p>
      </div>
    );
  }

  return (
    <ul className="contact-list" aria-label="Conversations">
      {shown.map(({ conversation, last }) => (
        <li key={conversation.jid}>
          <ContactRow
            conversation={conversation}
            last={last}
            active={conversation.jid === selectedJid}
            ownJid={ownJid}
            onSelect={select}
          />
        </li>
      ))}
    </ul>
  );
}
