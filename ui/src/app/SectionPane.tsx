import { ContactDetails } from '../contacts/ContactDetails';
import type { ContactsState } from '../contacts/useContacts';
import { SettingsBody } from '../settings/SettingsBody';

export interface SectionPaneProps {
  section: 'settings' | 'contacts';
  contacts: ContactsState;
  selectedContact: string | null;
  onOpenChat: (jid: string) => void;
  version: string | undefined;
  updateCheck: boolean;
  onSignOut: () => void;
}

/** The main pane of the sections that are not a chat: Settings in full, or the contact chosen in the list. */
export function SectionPane({
  section,
  contacts,
  selectedContact,
  onOpenChat,
  version,
  updateCheck,
  onSignOut,
}: SectionPaneProps) {
  if (section === 'settings') {
    return (
      <main className="chat-area settings-pane" aria-label="Settings">
        <SettingsBody version={version} updateCheck={updateCheck} onSignOut={onSignOut} />
      </main>
    );
  }
  const entry = contacts.entries?.find((candidate) => candidate.jid === selectedContact);
  return (
    <main className="chat-area contacts-pane" aria-label="Contact">
      {entry !== undefined ? (
        <ContactDetails key={entry.jid} entry={entry} onOpenChat={onOpenChat} onChanged={contacts.reload} />
      ) : (
        <div className="chat-area__placeholder">
          <p>Choose a contact to see their key and what you can do</p>
        </div>
      )}
    </main>
  );
}
