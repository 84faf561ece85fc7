import { Check, CheckCheck, Clock3, CornerUpLeft, Pencil, Trash2 } from 'lucide-react';
import { memo } from 'react';
import type { MessageRecord } from '../../host/clientTypes';
import { formatTime, localPart } from '../../app/text';
import { MessageText } from './MessageText';
import { MessageMedia } from '../../media/MessageMedia';
import { captionOf } from '../../media/kinds';
import { isDeleted } from './text';

export interface MessageRowProps {
  /** The conversation's bare JID. */
  jid: string;
  message: MessageRecord;
  own: boolean;
  /** The other side's name (author label and avatar letter of messages that are not own). */
  name: string;
  /** The user's own local part (avatar letter of own messages). */
  ownName: string;
  /** The replied message when this conversation holds it. */
  quoted: MessageRecord | undefined;
  /** The day separator's text when this row starts a day, else null. */
  dayLabel: string | null;
  firstNew: boolean;
  /** Plays the entrance animation. */
  highlighted: boolean;
  /** The message being answered or edited. */
  targeted: boolean;
  /** A found message, marked for a moment. */
  revealed?: boolean;
  // The callbacks take the message id and keep their identity, so a row re-renders only for its own changes.
  onReply: (id: string) => void;
  onEdit: (id: string) => void;
  onRequestRetract: (id: string) => void;
  onRetry: (id: string) => void;
}

function firstLetter(text: string): string {
  const first = Array.from(text.trim())[0];
  return first === undefined ? '?' : first.toUpperCase();
}

function firstLine(text: string): string {
  const line = text.split('\n', 1)[0]?.trim() ?? '';
  return line === '' ? '…' : line;
}

function DeliveryMark({ message, onRetry }: { message: MessageRecord; onRetry: (id: string) => void }) {
  if (message.status === 'failed') {
    const retry = (
      <button
        type="button"
        className="message__retry"
        title="Retry sending"
        aria-label="Retry sending"
        onClick={() => {
          onRetry(message.id);
        }}
      >
        retry
      </button>
    );
    if (!message.failureReason) return retry;
    return (
      <>
        <span className="message__failure">{message.failureReason}</span>
        {retry}
      </>
    );
  }
  // A message still on its way shows that it is; it never passes for sent.
  if (message.status === 'sending') {
    return (
      <span className="message__tick message__tick--pending" role="img" aria-label="sending" title="sending">
        <Clock3 size={12} aria-hidden="true" />
      </span>
    );
  }
  // One tick sent, two delivered, two green read: the label stays the status for a screen reader.
  const label = message.status;
  return (
    <span
      className={label === 'read' ? 'message__tick message__tick--read' : 'message__tick'}
      role="img"
      aria-label={label}
      title={label}
      data-ticks={label === 'sent' ? 1 : 2}
    >
      {label === 'sent' ? (
        <Check size={14} aria-hidden="true" />
      ) : (
        <CheckCheck size={14} aria-hidden="true" />
      )}
    </span>
  );
}

function Quote({ quoted }: { quoted: MessageRecord | undefined }) {
  return (
    <div className="message__quote">
      <span className="message__quote-author">{quoted ? localPart(quoted.from) : 'message'}</span>
      <span className="message__quote-text" dir="auto">
        {quoted ? firstLine(quoted.body) : '…'}
      </span>
    </div>
  );
}

function Separators({ dayLabel, firstNew }: { dayLabel: string | null; firstNew: boolean }) {
  return (
    <>
      {dayLabel !== null ? (
        <div className="message-row__day" role="separator">
          <span>{dayLabel}</span>
        </div>
      ) : null}
      {firstNew ? (
        <div className="message-row__new" role="separator">
          <span>New messages</span>
        </div>
      ) : null}
    </>
  );
}

function MessageRowView(props: MessageRowProps) {
  const { message, own, name, ownName, quoted, dayLabel, firstNew, highlighted, targeted, revealed } = props;
  if (message.notice === true) {
    // The program speaks, not the contact: no author, no avatar, nothing to answer.
    return (
      <div className="message-row">
        <Separators dayLabel={dayLabel} firstNew={firstNew} />
        <p className="message-row__notice" role="note" data-message-id={message.id}>
          {message.body}
        </p>
      </div>
    );
  }
  const plain = !own && message.encrypted === false;
  const deleted = isDeleted(message);
  const caption = message.hasMedia ? captionOf(message) : null;
  const author = own ? 'you' : name;
  const avatarTitle = own ? ownName : name;
  const classes = ['message'];
  if (own) classes.push('message--own');
  if (highlighted) classes.push('message--entering');
  if (targeted) classes.push('message--targeted');
  if (revealed === true) classes.push('message--revealed');
  const panel = own && !message.hasMedia && !deleted;

  return (
    <div className="message-row">
      <Separators dayLabel={dayLabel} firstNew={firstNew} />
      <div
        className={classes.join(' ')}
        data-message-id={message.id}
        data-status={own ? message.status : undefined}
      >
        <span
          className={own ? 'message__avatar message__avatar--own' : 'message__avatar'}
          title={avatarTitle}
          aria-hidden="true"
        >
          {firstLetter(avatarTitle)}
        </span>
        <div className={panel ? 'message__content message__content--panel' : 'message__content'}>
          <div className="message__header">
            <span className={own ? 'message__author message__author--own' : 'message__author'}>{author}</span>
            <time className="message__time" dateTime={new Date(message.timestamp).toISOString()}>
              {formatTime(message.timestamp)}
            </time>
            {own ? <DeliveryMark message={message} onRetry={props.onRetry} /> : null}
            {message.signatureUnverified === true ? (
              <span
                className="message__plain"
                title="Signed by a key this device never held for the sender: who wrote it is not proven"
              >
                Signature not verified
              </span>
            ) : null}
            {plain ? (
              <span className="message__plain" title="This message was sent without end-to-end encryption">
                Not encrypted
              </span>
            ) : null}
          </div>
          {message.replyTo !== undefined ? <Quote quoted={quoted} /> : null}
          {message.editOf !== undefined && !deleted ? (
            <span className="message__edited" title="edited">
              (edited)
            </span>
          ) : null}
          {message.hasMedia ? (
            <>
              <MessageMedia jid={props.jid} message={message} />
              {caption !== null ? (
                <p className="message__body message__caption" dir="auto">
                  <MessageText text={caption} />
                </p>
              ) : null}
            </>
          ) : deleted ? (
            <p className="message__body message__body--deleted" lang="ru">
              Сообщение удалено
            </p>
          ) : (
            <p className="message__body" dir="auto">
              <MessageText text={message.body} />
            </p>
          )}
        </div>
        {deleted ? null : (
          <div className="message__actions">
            <button
              type="button"
              aria-label="Reply"
              title="Reply"
              onClick={() => {
                props.onReply(message.id);
              }}
            >
              <CornerUpLeft size={14} aria-hidden="true" />
            </button>
            {own ? (
              <>
                {/* A correction is of text: a voice note, picture or file has none to change. */}
                {message.hasMedia ? null : (
                  <button
                    type="button"
                    aria-label="Edit"
                    title="Edit"
                    onClick={() => {
                      props.onEdit(message.id);
                    }}
                  >
                    <Pencil size={14} aria-hidden="true" />
                  </button>
                )}
                <button
                  type="button"
                  aria-label="Delete"
                  title="Delete"
                  onClick={() => {
                    props.onRequestRetract(message.id);
                  }}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </>
            ) : null}
          </div>
        )}
      </div>
    </div>
  );
}

/** One message with its separators; re-renders only when its record or its few own props change. */
export const MessageRow = memo(MessageRowView);
