import type { ContactEntry } from '../host/clientTypes';
import { clientAnswerSubscription } from '../host/commands';
import { useClientState } from '../store/react';
import { SubscriptionRequests } from './SubscriptionRequests';
import { contactMatches, contactName, contactPresence, subscriptionText } from './contactsText';
import './contactsSection.css';

export interface ContactsBodyProps {
  filter: string;
  /** The roster; null until it came. */
  entries: ContactEntry[] | null;
  /** The contact shown in the main pane. */
  selectedJid: string | null;
  onSelect: (jid: string) => void;
}

const answerSubscription = async (jid: string, accept: boolean): Promise<void> => {
  await clientAnswerSubscription(jid, accept);
};

interface RowProps {
  entry: ContactEntry;
  selected: boolean;
  onSelect: (jid: string) => void;
}

function ContactRow({ entry, selected, onSelect }: RowProps) {
  const record = useClientState((state) => state.conversations.byJid.get(entry.jid));
  const name = contactName(entry, record?.name ?? null);
  const presence = contactPresence(entry, record?.online === true);
  return (
    <li className={selected ? 'contact-card contact-card--open' : 'contact-card'} data-jid={entry.jid}>
      <button
        type="button"
        className="contact-card__head"
        aria-current={selected ? 'true' : undefined}
        onClick={() => {
          onSelect(entry.jid);
        }}
      >
        <span className={`contact-card__dot contact-card__dot--${presence}`} aria-hidden="true" />
        <span className="contact-card__names">
          <span className="contact-card__name">{name}</span>
          <span className="contact-card__jid">{entry.jid}</span>
        </span>
        <span className="contact-card__state">
          {entry.blocked
            ? 'Blocked'
            : `${presence === 'online' ? 'Online' : 'Offline'} · ${subscriptionText(entry)}`}
        </span>
      </button>
    </li>
  );
}

/** The Contacts section's list: pending requests, the roster, blocked users apart. */
export function ContactsBody({ filter, entries, selectedJid, onSelect }: ContactsBodyProps) {
  const requests = useClientState((state) => state.subscriptionRequests);
  const names = useClientState((state) => state.conversations.byJid);
  const shown = (entries ?? []).filter((entry) =>
    contactMatches(entry, names.get(entry.jid)?.name ?? null, filter),
  );
  const row = (entry: ContactEntry) => (
    <ContactRow key={entry.jid} entry={entry} selected={selectedJid === entry.jid} onSelect={onSelect} />
  );
  const contacts = shown.filter((entry) => !entry.blocked);
  const blocked = shown.filter((entry) => entry.blocked);
  return (
    <div className="contacts-section">
      <SubscriptionRequests requests={requests} onAnswer={answerSubscription} />
      {entries === null ? null : contacts.length === 0 && blocked.length === 0 ? (
        <p className="search-hint">{filter.trim() === '' ? 'No contacts yet' : 'No contact matches'}</p>
      ) : null}
      {contacts.length > 0 ? (
        <ul className="contact-cards" aria-label="Contacts">
          {contacts.map(row)}
        </ul>
      ) : null}
      {blocked.length > 0 ? (
        <>
          <h3 className="contacts-section__heading">Blocked</h3>
          <ul className="contact-cards" aria-label="Blocked">
            {blocked.map(row)}
          </ul>
        </>
      ) : null}
    </div>
  );
}
