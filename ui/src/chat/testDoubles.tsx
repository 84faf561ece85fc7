// Stand-ins for the message list and the composer in the view's tests: they show what the view hands
// them and offer the calls the real ones make, so the view is tested on its own.
import { forwardRef, useImperativeHandle, useRef } from 'react';
import type { ComposerHandle, ComposerProps, MessageListProps } from './contracts';
import { composerCalls } from './testComposerCalls';

export function MessageList(props: MessageListProps) {
  return (
    <div data-testid="message-list">
      <output data-testid="list-targets">{`reply:${String(props.replyTarget)} edit:${String(props.editTarget)}`}</output>
      {props.messages.map((message) => (
        <div key={message.id}>
          <span>{message.body}</span>
          <button
            type="button"
            onClick={() => {
              props.onReply(message.id);
            }}
          >
            Reply {message.id}
          </button>
          <button
            type="button"
            onClick={() => {
              props.onEdit(message.id);
            }}
          >
            Edit {message.id}
          </button>
          <button
            type="button"
            onClick={() => {
              props.onRequestRetract(message.id);
            }}
          >
            Delete {message.id}
          </button>
          <button
            type="button"
            onClick={() => {
              props.onRetry(message.id);
            }}
          >
            Retry {message.id}
          </button>
        </div>
      ))}
      <button type="button" onClick={props.onReachedBottom}>
        Reached bottom
      </button>
    </div>
  );
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(props, ref) {
  const field = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => ({
    focus: () => {
      composerCalls.focus();
      field.current?.focus();
    },
    stageFile: (file) => {
      composerCalls.stageFile(file);
    },
  }));
  return (
    <div data-testid="composer">
      <textarea ref={field} aria-label="Message" />
      <output data-testid="composer-targets">
        {`reply:${String(props.replyTarget)}=${props.replyMessage?.body ?? '-'} edit:${String(props.editTarget)}=${props.editMessage?.body ?? '-'}`}
      </output>
      <button type="button" onClick={props.onClearTargets}>
        Leave reply or edit
      </button>
    </div>
  );
});
