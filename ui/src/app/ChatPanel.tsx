import { X } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef } from 'react';
import type { MessageRecord } from '../host/clientTypes';
import { clientConversationMessages } from '../host/commands';
import { contactStatusDisplay } from '../status/catalogue';
import { conversationMessages } from '../store/conversations';
import { useClientState, useClientStore } from '../store/react';
import { messagesInOrder } from '../store/selectors';
import { formatTime } from './text';

export interface ChatPanelProps {
  jid: string;
  /** Phone width: the panel fills the window and offers "Close chat". */
  phone: boolean;
  onClose: () => void;
}

function mediaText(message: MessageRecord): string {
  if (!message.hasMedia) return '';
  return `[${message.mediaName ?? message.mediaKind ?? 'media'}]`;
}

const MessageLine = memo(function MessageLine({
  message,
  author,
}: {
  message: MessageRecord;
  author: string;
}) {
  const media = mediaText(message);
  return (
    <li className="chat-line">
      <time className="chat-line__time" dateTime={new Date(message.timestamp).toISOString()}>
        {formatTime(message.timestamp)}
      </time>
      <span className="chat-line__author">{author}</span>
      <span className="chat-line__body">
        {message.body}
        {media !== '' ? (
          <span className="chat-line__media">{message.body === '' ? media : ` ${media}`}</span>
        ) : null}
      </span>
    </li>
  );
});

/** The selected conversation, read-only: a header and its messages as lines of text, newest at the bottom. */
export function ChatPanel({ jid, phone, onClose }: ChatPanelProps) {
  const record = useClientState((state) => state.conversations.byJid.get(jid));
  const ownJid = useClientState((state) => state.jid);
  const messages = useClientState((state) => messagesInOrder(conversationMessages(state.conversations, jid)));
  const list = useRef<HTMLOListElement>(null);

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

  useLayoutEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [messages]);

  if (!record) return null;
  const status = contactStatusDisplay(record);
  const isOwn = (message: MessageRecord) => ownJid !== null && message.from === ownJid && message.to === jid;

  return (
    <section className="chat-panel" aria-label={`Chat with ${record.name}`}>
      <header className="chat-header">
        {phone ? (
          <button
            type="button"
            className="icon-button"
            aria-label="Close chat"
            title="Close chat"
            onClick={onClose}
          >
            <X size={18} aria-hidden="true" />
          </button>
        ) : null}
        <div className="chat-header__avatar" aria-hidden="true">
          {(record.name.trim()[0] ?? '?').toUpperCase()}
        </div>
        <div className="chat-header__text">
          <h2 className="chat-header__name">{record.name}</h2>
          <p className="chat-header__status">
            <img
              className="status-icon status-icon--small"
              src={status.iconUrl}
              alt={record.standardType || record.statusType || 'online'}
              width={14}
              height={14}
            />
            <span lang={record.online ? 'ru' : undefined}>{status.label}</span>
          </p>
        </div>
      </header>
      {messages.length === 0 ? (
        <p className="chat-panel__empty">No messages yet</p>
      ) : (
        <ol className="chat-lines" ref={list} aria-label="Messages">
          {messages.map((message) => (
            <MessageLine key={message.id} message={message} author={isOwn(message) ? 'you' : record.name} />
          ))}
        </ol>
      )}
    </section>
  );
}
