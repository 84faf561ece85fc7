import type { MessageListProps } from '../contracts';

/** Placeholder until the virtualised list lands: the messages as plain lines. */
export function MessageList({ messages }: MessageListProps) {
  if (messages.length === 0) return <p className="chat-empty">No messages yet</p>;
  return (
    <ol className="chat-lines">
      {messages.map((message) => (
        <li key={message.id} data-message-id={message.id}>
          {message.body}
        </li>
      ))}
    </ol>
  );
}
