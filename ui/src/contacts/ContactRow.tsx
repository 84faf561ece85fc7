import { Bookmark } from 'lucide-react';
import { memo, type KeyboardEvent } from 'react';
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';
import { birthdayIcon, contactStatusDisplay, xStatusFor, xStatusIcon } from '../status/catalogue';
import { initials, langOf, messageTime, previewText, xStatusTooltip } from './rowText';

export interface ContactRowProps {
  conversation: ConversationRecord;
  last: MessageRecord | undefined;
  active: boolean;
  ownJid: string | null;
  /** Must keep its identity across renders, or every row re-renders with the list. */
  onSelect: (jid: string) => void;
}

function XStatusMark({ conversation }: { conversation: ConversationRecord }) {
  const picture = xStatusFor(conversation.statusText, conversation.xstatusId);
  const balloon = conversation.xstatusBirthday === true;
  if (!picture && !balloon) return null;
  const tooltip = xStatusTooltip(conversation.statusText, conversation.xstatusDesc);
  return (
    <span className="contact-row__xstatus" title={tooltip} lang={langOf(tooltip)}>
      {picture ? (
        <img src={xStatusIcon(picture.file)} alt={picture.label} lang="ru" width={16} height={16} />
      ) : null}
      {balloon ? <img src={birthdayIcon()} alt="Birthday balloon" lang="en" width={16} height={16} /> : null}
    </span>
  );
}

function ContactRowView({ conversation, last, active, ownJid, onSelect }: ContactRowProps) {
  const own = ownJid !== null && conversation.jid === ownJid;
  const status = contactStatusDisplay(conversation);
  const unread = conversation.unread > 0;
  const time = last ? messageTime(last.timestamp) : undefined;

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    onSelect(conversation.jid);
  };

  const classes = ['contact-row'];
  if (active) classes.push('contact-row--active');
  if (unread) classes.push('contact-row--unread');

  return (
    <button
      type="button"
      className={classes.join(' ')}
      aria-current={active ? 'true' : undefined}
      onClick={() => {
        onSelect(conversation.jid);
      }}
      onKeyDown={onKeyDown}
      // Space activates a button on key up; the key down above has already selected.
      onKeyUp={(event) => {
        if (event.key === ' ') event.preventDefault();
      }}
    >
      <span className="contact-row__avatar-slot">
        {own ? (
          <span className="contact-row__avatar contact-row__avatar--own" title="Saved">
            <Bookmark size={18} strokeWidth={2} role="img" aria-label="Saved" />
          </span>
        ) : (
          <span className="contact-row__avatar" aria-hidden="true">
            {initials(conversation.name)}
          </span>
        )}
        <img
          className="contact-row__status"
          src={status.iconUrl}
          alt={status.label}
          title={status.label}
          lang={langOf(status.label) ?? 'en'}
          width={16}
          height={16}
        />
      </span>
      <span className="contact-row__body">
        <span className="contact-row__line">
          <span className="contact-row__name">{conversation.name}</span>
          <XStatusMark conversation={conversation} />
          {time !== undefined ? (
            <time className="contact-row__time" dateTime={time.iso}>
              {time.clock}
            </time>
          ) : null}
          {unread ? (
            <span className="contact-row__unread" title="Unread messages">
              {conversation.unread}
            </span>
          ) : null}
        </span>
        <span className="contact-row__preview" dir="auto">
          {previewText(conversation, last, ownJid)}
        </span>
      </span>
    </button>
  );
}

/**
 * One conversation of the list. The store keeps the identity of unchanged records, so comparing the
 * props by identity lets an update of one conversation re-render only its own row.
 */
export const ContactRow = memo(ContactRowView);
