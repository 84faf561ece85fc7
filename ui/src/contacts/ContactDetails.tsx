import { useEffect, useState } from 'react';
import type { ContactEntry } from '../host/clientTypes';
import {
  clientFingerprints,
  clientRemoveContact,
  clientRenameContact,
  clientSetBlocked,
} from '../host/commands';
import { errorText } from '../app/text';
import { ConfirmDialog } from '../chat/ConfirmDialog';
import { groupedFingerprint } from '../chat/fingerprint';
import { useClientState } from '../store/react';
import { contactName, contactPresence, subscriptionText } from './contactsText';
import './contactsSection.css';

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

export interface ContactDetailsProps {
  entry: ContactEntry;
  onOpenChat: (jid: string) => void;
  onChanged: () => void;
}

/** One contact in the main pane: who they are, their key, and what the user can do with them. */
export function ContactDetails({ entry, onOpenChat, onChanged }: ContactDetailsProps) {
  const record = useClientState((state) => state.conversations.byJid.get(entry.jid));
  const [renaming, setRenaming] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const name = contactName(entry, record?.name ?? null);
  const presence = contactPresence(entry, record?.online === true);
  const run = (work: Promise<null>) => {
    setFailure(null);
    work.then(onChanged, (error: unknown) => {
      setFailure(errorText(error, 'the server refused'));
    });
  };
  return (
    <section className="contact-details" data-jid={entry.jid} aria-label={name}>
      <header className="contact-details__head">
        <span className={`contact-card__dot contact-card__dot--${presence}`} aria-hidden="true" />
        <div className="contact-card__names">
          <h2 className="contact-details__name">{name}</h2>
          <span className="contact-card__jid">{entry.jid}</span>
        </div>
      </header>
      <p className="contact-details__state">
        {entry.blocked
          ? 'Blocked: their messages and presence do not reach you'
          : `${presence === 'online' ? 'Online' : 'Offline'} · ${subscriptionText(entry)}`}
      </p>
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
      <h3 className="contacts-section__heading">Encryption key</h3>
      <KeyLine jid={entry.jid} />
      {failure !== null ? (
        <p className="contact-card__failure" role="alert">
          {failure}
        </p>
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
    </section>
  );
}
