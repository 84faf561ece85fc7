import { useEffect } from 'react';
import { ChatView } from '../chat/ChatView';
import { clientConversationMessages } from '../host/commands';
import { useClientState, useClientStore } from '../store/react';

export interface ChatPanelProps {
  jid: string;
  /** Phone width: the panel fills the window and offers "Close chat". */
  phone: boolean;
  onClose: () => void;
}

/** The selected conversation: its full message list is fetched here, and the chat view drawn over it. */
export function ChatPanel({ jid, phone, onClose }: ChatPanelProps) {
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
  }, [jid, snapshots, store]);

  // Keyed by the conversation: its view state (targets, panels, dialogs) never carries over to another.
  return <ChatView key={jid} jid={jid} phone={phone} onClose={onClose} />;
}
