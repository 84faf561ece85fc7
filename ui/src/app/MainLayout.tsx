import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { NewChatDialog } from '../contacts/NewChatDialog';
import { useContacts } from '../contacts/useContacts';
import type { MessageSearchHit, SearchResult } from '../host/clientTypes';
import {
  clientOpenContact,
  clientRevealMessage,
  clientSearchUsers,
  clientSetActiveConversation,
  clientTakeFocusRequest,
} from '../host/commands';
import { listen } from '../host/events';
import { useIncomingChime } from '../notify/useIncomingChime';
import { useClientState } from '../store/react';
import { StoreErrorBanner } from './StoreErrorBanner';
import { reportListPainted } from './paintMark';
import type { Theme } from '../theme';
import { ChatPanel } from './ChatPanel';
import { ListFooter } from './ListFooter';
import { ListPanel } from './ListPanel';
import { SectionPane } from './SectionPane';
import { Rail } from './Rail';
import type { SectionView } from './sections';
import { errorText } from './text';
import { TopBar } from './TopBar';
import { useAppVersion } from './useAppVersion';
import { PHONE_QUERY, useMediaQuery } from './useMediaQuery';
import './shell.css';

export interface MainLayoutProps {
  theme: Theme;
  onToggleTheme: () => void;
  /** Set while the last automatic sign-in could not reach the server. */
  connectionError: string | null;
  onRetry: () => void;
  onSignOut: () => void;
  /** Something the user should know that did not stop them (a credential not saved, a failed sign-out). */
  notice: string | null;
  onDismissNotice: () => void;
  /** The build can look for updates: the manual check is offered. */
  updatesConfigured?: boolean;
}

function tellCore(jid: string | null): void {
  clientSetActiveConversation(jid).catch((error: unknown) => {
    console.warn(`[shell] set active conversation failed: ${errorText(error, 'no reason given')}`);
  });
}

function searchUsers(query: string): Promise<SearchResult[]> {
  return clientSearchUsers(query);
}

function openContact(result: SearchResult): void {
  clientOpenContact(result.jid, result.name).catch((error: unknown) => {
    console.warn(`[shell] open contact failed: ${errorText(error, 'no reason given')}`);
  });
}

/** A found message to show in its chat; the token tells one opening from the next of the same message. */
export interface RevealRequest {
  jid: string;
  id: string;
  token: number;
}

function isFindKey(event: KeyboardEvent): boolean {
  return (
    event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && event.key.toLowerCase() === 'f'
  );
}

/** The signed-in frame: top bar, section rail, list panel and chat panel (one of the two at phone width). */
export function MainLayout({
  theme,
  onToggleTheme,
  connectionError,
  onRetry,
  onSignOut,
  notice,
  onDismissNotice,
  updatesConfigured = false,
}: MainLayoutProps) {
  const phone = useMediaQuery(PHONE_QUERY);
  // Asked once per main layout, not each time the list panel comes back at phone width.
  const version = useAppVersion();
  const [section, setSection] = useState<SectionView>('messages');
  const [selected, setSelected] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [newChatOpen, setNewChatOpen] = useState(false);
  const [searchScope, setSearchScope] = useState<string | null>(null);
  const [reveal, setReveal] = useState<RevealRequest | null>(null);
  const [selectedContact, setSelectedContact] = useState<string | null>(null);
  const contacts = useContacts(section === 'contacts');
  const filterField = useRef<HTMLInputElement>(null);

  const status = useClientState((state) => state.status);
  const conversationCount = useClientState((state) => state.conversations.order.length);
  useEffect(() => {
    reportListPainted(conversationCount);
  }, [conversationCount]);
  const jid = useClientState((state) => state.jid);
  const presence = useClientState((state) => state.ownPresence);
  const selectedExists = useClientState(
    (state) => selected !== null && state.conversations.byJid.has(selected),
  );

  useIncomingChime(selected);

  const select = useCallback((target: string) => {
    setSelected(target);
    tellCore(target);
  }, []);

  const deselect = useCallback(() => {
    setSelected(null);
    tellCore(null);
  }, []);

  useEffect(
    () =>
      listen('focus-conversation', (target) => {
        select(target);
      }),
    [select],
  );

  // A chat the host was asked to open before this layout was showing (an xmpp: link at start).
  useEffect(() => {
    let live = true;
    clientTakeFocusRequest().then(
      (target) => {
        if (live && typeof target === 'string' && target !== '') select(target);
      },
      (error: unknown) => {
        console.warn(`[shell] focus request failed: ${errorText(error, 'no reason given')}`);
      },
    );
    return () => {
      live = false;
    };
  }, [select]);

  // A selected conversation that goes away (deleted, reset) is deselected, so the core does not keep
  // treating a conversation nobody sees as the open one. One not yet arrived is left selected.
  const shownFor = useRef<string | null>(null);
  useEffect(() => {
    if (selected === null) {
      shownFor.current = null;
    } else if (selectedExists) {
      shownFor.current = selected;
    } else if (shownFor.current === selected) {
      shownFor.current = null;
      deselect();
    }
  }, [selectedExists, selected, deselect]);

  const openSearchHit = useCallback(
    (hit: MessageSearchHit) => {
      // The core brings an older message and its neighbours back from the store first.
      clientRevealMessage(hit.conversation, hit.id)
        .catch((error: unknown) => {
          console.warn(`[shell] revealing a found message failed: ${errorText(error, 'no reason given')}`);
          return false;
        })
        .then(() => {
          select(hit.conversation);
          setReveal((previous) => ({ jid: hit.conversation, id: hit.id, token: (previous?.token ?? 0) + 1 }));
        })
        .catch(() => undefined);
    },
    [select],
  );

  // Ctrl+F: the Search section, for the open chat alone when one is open.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isFindKey(event)) return;
      event.preventDefault();
      setSearchScope(selected);
      setSection('search');
      requestAnimationFrame(() => {
        filterField.current?.focus();
        filterField.current?.select();
      });
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
    };
  }, [selected]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Something inside (a menu, a picker, edit mode) already took this Escape.
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (newChatOpen) setNewChatOpen(false);
      else if (selected !== null) deselect();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
    };
  }, [newChatOpen, selected, deselect]);

  const shownJid = selected !== null && selectedExists ? selected : null;
  const sectionPane = section === 'settings' || section === 'contacts' ? section : null;
  // At phone width one pane shows: a section's own pane once there is something in it.
  const paneFilled = section === 'settings' || (section === 'contacts' && selectedContact !== null);
  const showList = !phone || (sectionPane !== null ? !paneFilled : selected === null);
  const showChat = !phone || (sectionPane !== null ? paneFilled : selected !== null);
  const openChat = (target: string) => {
    clientOpenContact(target, null).catch((error: unknown) => {
      console.warn(`[shell] open contact failed: ${errorText(error, 'no reason given')}`);
    });
    setSection('messages');
    select(target);
  };

  return (
    <div className={phone ? 'shell shell--phone' : 'shell'}>
      {phone ? null : (
        <TopBar
          status={status}
          canGoBack={selected !== null}
          onBack={deselect}
          theme={theme}
          onToggleTheme={onToggleTheme}
        />
      )}
      {notice !== null ? (
        <div className="shell-notice" role="status">
          <span>{notice}</span>
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={onDismissNotice}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      <StoreErrorBanner />
      <div className="shell__main">
        {phone ? null : <Rail section={section} onSelect={setSection} />}
        {showList ? (
          <ListPanel
            section={section}
            filter={filter}
            onFilterChange={setFilter}
            selectedJid={selected}
            onSelect={(target) => {
              setSection('messages');
              select(target);
            }}
            onNewMessage={() => {
              setNewChatOpen(true);
            }}
            version={version}
            updateCheck={updatesConfigured}
            searchScope={searchScope}
            onClearSearchScope={() => {
              setSearchScope(null);
            }}
            onOpenSearchHit={openSearchHit}
            contacts={contacts}
            selectedContact={selectedContact}
            onSelectContact={setSelectedContact}
            filterRef={filterField}
            footer={
              <ListFooter
                status={status}
                jid={jid}
                presence={presence}
                connectionError={connectionError}
                onRetry={onRetry}
                onSignOut={onSignOut}
              />
            }
          />
        ) : null}
        {showChat && sectionPane !== null ? (
          <SectionPane
            section={sectionPane}
            contacts={contacts}
            selectedContact={selectedContact}
            onOpenChat={openChat}
            version={version}
            updateCheck={updatesConfigured}
            onSignOut={onSignOut}
          />
        ) : showChat ? (
          <main className="chat-area">
            {shownJid !== null ? (
              <ChatPanel
                key={shownJid}
                jid={shownJid}
                phone={phone}
                onClose={deselect}
                reveal={reveal !== null && reveal.jid === shownJid ? reveal : null}
              />
            ) : (
              <div className="chat-area__placeholder">
                {phone ? (
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="Close chat"
                    title="Close chat"
                    onClick={deselect}
                  >
                    <X size={18} aria-hidden="true" />
                  </button>
                ) : null}
                <p>Select a conversation to start chatting</p>
              </div>
            )}
          </main>
        ) : null}
      </div>
      {newChatOpen ? (
        <NewChatDialog
          search={searchUsers}
          onOpen={openContact}
          onClose={() => {
            setNewChatOpen(false);
          }}
        />
      ) : null}
    </div>
  );
}
