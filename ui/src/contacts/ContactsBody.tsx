import { useCallback, useEffect, useState } from 'react';
import type { ContactEntry } from '../host/clientTypes';
import {
  clientAnswerSubscription,
  clientContacts,
  clientFingerprints,
  clientRemoveContact,
  clientRenameContact,
  clientSetBlocked,
} from '../host/commands';
import { listen } from '../host/events';
import { errorText } from '../app/text';
import { ConfirmDialog } from '../chat/ConfirmDialog';
import { groupedFingerprint } from '../chat/fingerprint';
import { useClientState } from '../store/react';
import { SubscriptionRequests } from './SubscriptionRequests';
import { contactMatches, subscriptionText } from './contactsText';
import './contactsSection.css';

export interface ContactsBodyProps {
  filter: string;
  onOpenChat: (jid: string) => void;
}

const answerSubscription = async (jid: string, accept: boolean): Promise<void> => {
  await clientAnswerSubscription(jid, accept);
};

function useContacts(): [ContactEntry[] | null, () => void] {
  const [entries, setEntries] = useState<ContactEntry[] | null>(null);
  const [round, setRound] = useState(0);
  const reload = useCallback(() => {
    setRound((value) => value + 1);
  }, []);
  useEffect(() => {
    let live = true;
    clientContacts().then(
      (list) => {
        if (live) setEntries(list);
      },
      (error: unknown) => {
        console.warn(`[contacts] list not available: ${errorText(error, 'no reason given')}`);
      },
    );
    return () => {
      live = false;
    };
  }, [round]);
  // The roster changes (a request answered, another device) bring the list again.
  useEffect(() => listen('roster', reload), [reload]);
  useEffect(() => listen('subscription-request-answered', reload), [reload]);
  return [entries, reload];
}

function KeyLine({ jid }: { jid: string }) {
  const [fingerprint, setFingerprint] = useState<string | null | undefined>(undefined);
  const changed = useClientState((state) => state.peerKeyChanges.get(jid));
  useEffect(() => {
    let live = true;
    clientFingerprints(jid).then(
      (prints) => {
        if (live) setFingerprint(prints.peer);
      },
      () => {
        if (live) setFingerprint(null);
      },
    );
    return () => {
      live = false;
    };
  }, [jid]);
  if (fingerprint === undefined) return <p className="contact-card__key">Key: …</p>;
  if (fingerprint === null) return <p className="contact-card__key">No encryption key known yet</p>;
  return (
    <p className="contact-card__key">
      <span className="contact-card__fingerprint">{groupedFingerprint(fingerprint)}</span>
      <span className={changed ? 'contact-card__trust contact-card__trust--changed' : 'contact-card__trust'}>
        {changed
          ? 'Changed since first seen: compare it with them'
          : 'Trusted on first use, not verified in person'}
      </span>
    </p>
  );
}

interface CardProps {
  entry: ContactEntry;
  expanded: boolean;
  onToggle: () => void;
  onOpenChat: (jid: string) => void;
  onChanged: () => void;
}

function ContactCard({ entry, expanded, onToggle, onOpenChat, onChanged }: CardProps) {
  const record = useClientState((state) => state.conversations.byJid.get(entry.jid));
  const [renaming, setRenaming] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const name = entry.name ?? record?.name ?? entry.jid.split('@')[0] ?? entry.jid;
  const run = (work: Promise<null>) => {
    setFailure(null);
    work.then(onChanged, (error: unknown) => {
      setFailure(errorText(error, 'the server refused'));
    });
  };
  const presence = entry.blocked ? 'blocked' : record?.online ? 'online' : 'offline';
  return (
    <li className={expanded ? 'contact-card contact-card--open' : 'contact-card'} data-jid={entry.jid}>
      <button type="button" className="contact-card__head" aria-expanded={expanded} onClick={onToggle}>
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
      {expanded ? (
        <div className="contact-card__body">
          {renaming !== null ? (
            <form
              className="contact-card__rename"
              onSubmit={(event) => {
                event.preventDefault();
                run(clientRenameContact(entry.jid, renaming));
                setRenaming(null);
              }}
            >
              <input
                aria-label="Contact name"
                value={renaming}
                maxLength={200}
                autoFocus
                onChange={(event) => {
                  setRenaming(event.target.value);
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Escape') {
                    event.preventDefault();
                    setRenaming(null);
                  }
                }}
              />
              <button type="submit" className="text-button">
                Save
              </button>
            </form>
          ) : null}
          <div className="contact-card__actions">
            <button
              type="button"
              className="text-button"
              onClick={() => {
                onOpenChat(entry.jid);
              }}
            >
              Open chat
            </button>
            <button
              type="button"
              className="text-button"
              onClick={() => {
                setRenaming(name);
              }}
            >
              Rename
            </button>
            <button
              type="button"
              className="text-button"
              onClick={() => {
                run(clientSetBlocked(entry.jid, !entry.blocked));
              }}
            >
              {entry.blocked ? 'Unblock' : 'Block'}
            </button>
            <button
              type="button"
              className="text-button text-button--danger"
              onClick={() => {
                setRemoving(true);
              }}
            >
              Remove
            </button>
          </div>
          <KeyLine jid={entry.jid} />
          {failure !== null ? (
            <p className="contact-card__failure" role="alert">
              {failure}
            </p>
          ) : null}
        </div>
      ) : null}
      {removing ? (
        <ConfirmDialog
          title={`Remove ${name}?`}
          confirmLabel="Remove"
          busyLabel="Removing…"
          onConfirm={async () => {
            await clientRemoveContact(entry.jid);
            onChanged();
          }}
          onClose={() => {
            setRemoving(false);
          }}
        >
          <p>
            {name} leaves your contacts and you stop sharing presence both ways. The conversation and its
            history stay.
          </p>
        </ConfirmDialog>
      ) : null}
    </li>
  );
}

/** The Contacts section: pending requests, the roster with its actions, blocked users apart. */
export function ContactsBody({ filter, onOpenChat }: ContactsBodyProps) {
  const [entries, reload] = useContacts();
  const requests = useClientState((state) => state.subscriptionRequests);
  const names = useClientState((state) => state.conversations.byJid);
  const [expanded, setExpanded] = useState<string | null>(null);
  const shown = (entries ?? []).filter((entry) =>
    contactMatches(entry, names.get(entry.jid)?.name ?? null, filter),
  );
  const card = (entry: ContactEntry) => (
    <ContactCard
      key={entry.jid}
      entry={entry}
      expanded={expanded === entry.jid}
      onToggle={() => {
        setExpanded((current) => (current === entry.jid ? null : entry.jid));
      }}
      onOpenChat={onOpenChat}
      onChanged={reload}
    />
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
          {contacts.map(card)}
        </ul>
      ) : null}
      {blocked.length > 0 ? (
        <>
          <h3 className="contacts-section__heading">Blocked</h3>
          <ul className="contact-cards" aria-label="Blocked">
            {blocked.map(card)}
          </ul>
        </>
      ) : null}
    </div>
  );
}
