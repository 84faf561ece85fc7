import { useEffect } from 'react';
import { ChatView } from '../chat/ChatView';
import { clientConversationMessages } from '../host/commands';
import { useClientState, useClientStore } from '../store/react';
import type { RevealRequest } from './MainLayout';

export interface ChatPanelProps {
  jid: string;
  /** Phone width: the panel fills the window and offers "Close chat". */
  phone: boolean;
  onClose: () => void;
  /** A found message to scroll to and mark for a moment. */
  reveal?: RevealRequest | null;
}

/** The selected conversation: its full message list is fetched here, and the chat view drawn over it. */
export function ChatPanel({ jid, phone, onClose, reveal = null }: ChatPanelProps) {
  // The list holds only each conversation's newest message: the rest comes when the chat opens, and
  // again after every snapshot (which brings the newest only).
  const store = useClientStore();
  const snapshots = useClientState((state) => state.snapshots);
  useEffect(() => {
    let current = true;
    clientConversationMessages(jid).then(
      (records) => {
        if (current) store.loadMessages(jid, records);
      },
      (error: unknown) => {
        console.warn(`[shell] messages of a conversation could not be loaded: ${String(error)}`);
      },
    );
    return () => {
      current = false;
    };
    // A revealed message may have just come back from the store: fetched again with it.
  }, [jid, snapshots, store, reveal?.token]);

  // Keyed by the conversation: its view state (targets, panels, dialogs) never carries over to another.
  return <ChatView key={jid} jid={jid} phone={phone} onClose={onClose} reveal={reveal} />;
}
