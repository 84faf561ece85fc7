import { Paperclip, X } from 'lucide-react';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { errorText } from '../app/text';
import type { MessageRecord } from '../host/clientTypes';
import {
  clientClearNewMessages,
  clientDeleteConversation,
  clientLoadOlderMessages,
  clientResendMessage,
  clientSendRetract,
} from '../host/commands';
import { conversationMessages } from '../store/conversations';
import { useClientState } from '../store/react';
import { messagesInOrder } from '../store/selectors';
import { ChatHeader } from './ChatHeader';
import { Composer } from './composer/Composer';
import { sendFile } from './composer/sendFile';
import { ComposerFocusContext } from './composerFocus';
import { ConfirmDialog } from './ConfirmDialog';
import type { ComposerHandle } from './contracts';
import { MessageList } from './list/MessageList';
import { useFileDrop } from './useFileDrop';
import { VerifyPanel } from './VerifyPanel';
import './chatView.css';

export interface ChatViewProps {
  /** The conversation's bare JID; the view is built afresh for each one. */
  jid: string;
  /** Phone width: the header offers "Close chat". */
  phone: boolean;
  onClose: () => void;
  /** A found message to scroll to and mark for a moment. */
  reveal?: { id: string; token: number } | null;
}

interface Targets {
  reply: string | null;
  edit: string | null;
}

type Confirmation = { kind: 'delete-chat' } | { kind: 'retract'; id: string } | null;

const NO_TARGETS: Targets = { reply: null, edit: null };

/** The selected conversation: header, messages, composer, and the dialogs and panels between them. */
export function ChatView({ jid, phone, onClose, reveal = null }: ChatViewProps) {
  const record = useClientState((state) => state.conversations.byJid.get(jid));
  const ownJid = useClientState((state) => state.jid);
  const online = useClientState((state) => state.status === 'online');
  const keyChange = useClientState((state) => state.peerKeyChanges.get(jid));
  const messages = useClientState((state) => messagesInOrder(conversationMessages(state.conversations, jid)));
  const byId = useMemo(
    () => new Map<string, MessageRecord>(messages.map((message) => [message.id, message])),
    [messages],
  );

  const [targets, setTargets] = useState<Targets>(NO_TARGETS);
  const [menuOpen, setMenuOpen] = useState(false);
  const [verifyOpen, setVerifyOpen] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation>(null);
  const [retryFailure, setRetryFailure] = useState<string | null>(null);

  const composer = useRef<ComposerHandle>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const verifyButton = useRef<HTMLButtonElement>(null);
  const verifyPanel = useRef<HTMLDivElement>(null);
  const verifyPanelId = useId();

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      // A dialog opened in the meantime keeps the focus it took.
      if (document.activeElement?.closest('[role="dialog"], [role="alertdialog"]')) return;
      composer.current?.focus();
    });
    return () => {
      cancelAnimationFrame(frame);
    };
  }, [jid]);

  const closeMenu = useCallback(() => {
    setMenuOpen(false);
  }, []);

  // The innermost open thing takes Escape. Dialogs take theirs themselves; what reaches the document
  // untaken closes the menu, else the verify panel, and is marked so the layout does not deselect too.
  useEffect(() => {
    if (!menuOpen && !verifyOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      if (menuOpen) {
        setMenuOpen(false);
        return;
      }
      setVerifyOpen(false);
      if (verifyPanel.current?.contains(document.activeElement)) verifyButton.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen, verifyOpen]);

  const drop = useFileDrop((file) => {
    composer.current?.stageFile(file);
  });

  const focusComposer = useCallback(() => {
    composer.current?.focus();
  }, []);
  const onReply = useCallback((id: string) => {
    setTargets({ reply: id, edit: null });
    composer.current?.focus();
  }, []);
  const onEdit = useCallback((id: string) => {
    setTargets({ reply: null, edit: id });
    composer.current?.focus();
  }, []);
  const onClearTargets = useCallback(() => {
    setTargets(NO_TARGETS);
  }, []);
  const onRequestRetract = useCallback((id: string) => {
    setConfirmation({ kind: 'retract', id });
  }, []);
  const onLoadOlder = useCallback(() => clientLoadOlderMessages(jid), [jid]);
  const onRetry = useCallback(
    (id: string) => {
      setRetryFailure(null);
      clientResendMessage(jid, id).catch((error: unknown) => {
        setRetryFailure(errorText(error, 'no reason given'));
      });
    },
    [jid],
  );
  const onSendFile = useCallback((file: File, caption: string | null) => sendFile(jid, file, caption), [jid]);
  const onReachedBottom = useCallback(() => {
    clientClearNewMessages(jid).catch((error: unknown) => {
      console.warn(`[chat] clearing the new-message marks failed: ${errorText(error, 'no reason given')}`);
    });
  }, [jid]);

  if (!record) return null;
  const self = ownJid !== null && jid === ownJid;
  const ownJidText = ownJid ?? '';
  // A target whose message left the conversation (retracted elsewhere) is no target.
  const replyTarget = targets.reply !== null && byId.has(targets.reply) ? targets.reply : null;
  const editTarget = targets.edit !== null && byId.has(targets.edit) ? targets.edit : null;

  const retract = async (id: string) => {
    await clientSendRetract(jid, id);
    setTargets((held) => ({
      reply: held.reply === id ? null : held.reply,
      edit: held.edit === id ? null : held.edit,
    }));
  };

  return (
    <section className="chat-view" aria-label={`Chat with ${record.name}`}>
      <ChatHeader
        conversation={record}
        self={self}
        phone={phone}
        onClose={onClose}
        verifyOpen={verifyOpen}
        verifyPanelId={verifyPanelId}
        keyChanged={keyChange !== undefined}
        onToggleVerify={() => {
          setVerifyOpen((open) => !open);
        }}
        verifyButton={verifyButton}
        menuOpen={menuOpen}
        onToggleMenu={() => {
          setMenuOpen((open) => !open);
        }}
        onCloseMenu={closeMenu}
        moreButton={moreButton}
        onDeleteChat={() => {
          setMenuOpen(false);
          setConfirmation({ kind: 'delete-chat' });
        }}
      />
      <div className="chat-view__messages" {...drop.handlers}>
        <ComposerFocusContext.Provider value={focusComposer}>
          <MessageList
            jid={jid}
            name={record.name}
            ownJid={ownJidText}
            self={self}
            messages={messages}
            byId={byId}
            replyTarget={replyTarget}
            editTarget={editTarget}
            onReply={onReply}
            onEdit={onEdit}
            onRequestRetract={onRequestRetract}
            onRetry={onRetry}
            onLoadOlder={onLoadOlder}
            revealId={reveal?.id ?? null}
            revealToken={reveal?.token ?? 0}
            onReachedBottom={onReachedBottom}
          />
        </ComposerFocusContext.Provider>
        {verifyOpen && !self ? (
          <div ref={verifyPanel} id={verifyPanelId} className="chat-view__verify">
            <VerifyPanel
              jid={jid}
              keyChange={keyChange}
              onClose={() => {
                setVerifyOpen(false);
                verifyButton.current?.focus();
              }}
            />
          </div>
        ) : null}
        {drop.active ? (
          <div className="chat-view__drop" data-testid="drop-overlay">
            <Paperclip size={28} aria-hidden="true" />
            <span>Drop to send a file</span>
          </div>
        ) : null}
      </div>
      {retryFailure !== null ? (
        <div className="chat-view__failure" role="alert">
          <span>Could not send the message again: {retryFailure}</span>
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => {
              setRetryFailure(null);
            }}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      <Composer
        ref={composer}
        jid={jid}
        name={record.name}
        ownJid={ownJidText}
        self={self}
        online={online}
        typing={record.typing && !self}
        replyTarget={replyTarget}
        editTarget={editTarget}
        replyMessage={replyTarget !== null ? byId.get(replyTarget) : undefined}
        editMessage={editTarget !== null ? byId.get(editTarget) : undefined}
        onClearTargets={onClearTargets}
        onSendFile={onSendFile}
      />
      {confirmation?.kind === 'delete-chat' ? (
        <ConfirmDialog
          title={self ? 'Delete your saved messages?' : 'Delete this chat for both of you?'}
          confirmLabel="Delete chat"
          busyLabel="Deleting…"
          onConfirm={() => clientDeleteConversation(jid).then(() => undefined)}
          onClose={() => {
            setConfirmation(null);
          }}
        >
          <p>
            {self
              ? 'All your saved messages are removed from this device. This cannot be undone.'
              : `All messages with ${record.name} are removed here and on ${record.name}'s side. This cannot be undone.`}
          </p>
        </ConfirmDialog>
      ) : null}
      {confirmation?.kind === 'retract' ? (
        <ConfirmDialog
          title={self ? 'Delete this message?' : 'Delete this message for both of you?'}
          confirmLabel="Delete"
          busyLabel="Deleting…"
          onConfirm={() => retract(confirmation.id)}
          onClose={() => {
            setConfirmation(null);
          }}
        >
          <p>
            {self
              ? 'It is removed from this device. This cannot be undone.'
              : `It is removed here and on ${record.name}'s side. This cannot be undone.`}
          </p>
        </ConfirmDialog>
      ) : null}
    </section>
  );
}
