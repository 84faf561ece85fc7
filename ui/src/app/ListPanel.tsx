import { Archive, Search } from 'lucide-react';
import { useRef, useState, type ReactNode, type RefObject } from 'react';
import { ContactList } from '../contacts/ContactList';
import { SubscriptionRequests } from '../contacts/SubscriptionRequests';
import type { MessageSearchHit } from '../host/clientTypes';
import { clientAnswerSubscription } from '../host/commands';
import { SearchBody, type SearchKeys } from '../search/SearchBody';
import { ContactsBody } from '../contacts/ContactsBody';
import { SettingsNav } from '../settings/SettingsNav';
import type { ContactsState } from '../contacts/useContacts';
import { useClientState } from '../store/react';
import { createContactEntriesSelector } from '../store/selectors';
import { UpdateCheckButton } from '../update/UpdateCheckButton';
import { sectionOf, type SectionView } from './sections';

export interface ListPanelProps {
  section: SectionView;
  filter: string;
  onFilterChange: (text: string) => void;
  selectedJid: string | null;
  onSelect: (jid: string) => void;
  onNewMessage: () => void;
  /** The application version; undefined while asking, "?" when unknown. */
  version: string | undefined;
  /** Whether this build can look for updates: then the check button sits beside the version. */
  updateCheck: boolean;
  footer: ReactNode;
  /** The Search section's conversation (Ctrl+F in a chat), or null for all. */
  searchScope: string | null;
  onClearSearchScope: () => void;
  onOpenSearchHit: (hit: MessageSearchHit) => void;
  /** The Contacts section's roster and the contact its main pane shows. */
  contacts: ContactsState;
  selectedContact: string | null;
  onSelectContact: (jid: string) => void;
  /** The filter field, for the shell to focus (Ctrl+F). */
  filterRef?: RefObject<HTMLInputElement | null>;
}

const answerSubscription = async (jid: string, accept: boolean): Promise<void> => {
  await clientAnswerSubscription(jid, accept);
};

function MessagesBody({
  filter,
  selectedJid,
  onSelect,
}: Pick<ListPanelProps, 'filter' | 'selectedJid' | 'onSelect'>) {
  const [selectEntries] = useState(createContactEntriesSelector);
  const entries = useClientState(selectEntries);
  const ownJid = useClientState((state) => state.jid);
  const requests = useClientState((state) => state.subscriptionRequests);
  return (
    <>
      <SubscriptionRequests requests={requests} onAnswer={answerSubscription} />
      <ContactList
        entries={entries}
        ownJid={ownJid}
        selectedJid={selectedJid}
        filter={filter}
        onSelect={onSelect}
      />
    </>
  );
}

/** The list panel: section header, filter field, the section's body and the footer. */
export function ListPanel({
  section,
  filter,
  onFilterChange,
  selectedJid,
  onSelect,
  onNewMessage,
  version,
  updateCheck,
  footer,
  searchScope,
  onClearSearchScope,
  onOpenSearchHit,
  contacts,
  selectedContact,
  onSelectContact,
  filterRef,
}: ListPanelProps) {
  const entry = sectionOf(section);
  const searchKeys = useRef<SearchKeys>(null);
  const action = entry.action;
  const ActionIcon = action?.icon;

  return (
    <section className="list-panel" aria-label={entry.label}>
      <header className="list-panel__header">
        <h2 className="list-panel__title">{entry.label}</h2>
        {version !== undefined ? <span className="version-tag">v{version}</span> : null}
        {updateCheck ? <UpdateCheckButton /> : null}
        <div className="list-panel__header-actions">
          <button type="button" className="icon-button" aria-label="Archived" title="Archived" disabled>
            <Archive size={16} aria-hidden="true" />
          </button>
          {action && ActionIcon ? (
            <button
              type="button"
              className="icon-button"
              aria-label={action.title}
              title={action.title}
              disabled={!action.enabled}
              onClick={action.enabled ? onNewMessage : undefined}
            >
              <ActionIcon size={16} aria-hidden="true" />
            </button>
          ) : null}
        </div>
      </header>
      {section === 'settings' ? null : (
        <label className="filter">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            className="filter__input"
            placeholder={entry.filterPlaceholder}
            aria-label={entry.filterPlaceholder}
            ref={filterRef}
            value={filter}
            onChange={(event) => {
              onFilterChange(event.target.value);
            }}
            onKeyDown={(event) => {
              if (section === 'search') searchKeys.current?.onKey(event);
            }}
          />
        </label>
      )}
      <div className="list-panel__body">
        {section === 'messages' ? (
          <MessagesBody filter={filter} selectedJid={selectedJid} onSelect={onSelect} />
        ) : section === 'settings' ? (
          <SettingsNav />
        ) : section === 'contacts' ? (
          <ContactsBody
            filter={filter}
            entries={contacts.entries}
            selectedJid={selectedContact}
            onSelect={onSelectContact}
          />
        ) : section === 'search' ? (
          <SearchBody
            query={filter}
            scope={searchScope}
            onClearScope={onClearSearchScope}
            onOpen={onOpenSearchHit}
            keys={searchKeys}
          />
        ) : (
          <p className="coming-soon">{entry.label} — coming soon</p>
        )}
      </div>
      {footer}
    </section>
  );
}
