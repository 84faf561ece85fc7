import { EllipsisVertical, Lock, Search, Shield, ShieldAlert, Trash2, UserRound, X } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { useOutsidePress } from '../common/useOutsidePress';
import type { ConversationRecord } from '../host/clientTypes';
import { birthdayIcon, contactStatusDisplay, xStatusFor, xStatusIcon } from '../status/catalogue';
import { langOf, xStatusTooltip } from '../contacts/rowText';

export interface ChatHeaderProps {
  conversation: ConversationRecord;
  /** The conversation with oneself: no peer key to verify. */
  self: boolean;
  /** Phone width: the chat fills the window and needs its own way out. */
  phone: boolean;
  onClose: () => void;
  verifyOpen: boolean;
  verifyPanelId: string;
  /** The peer's key changed while the program ran. */
  keyChanged: boolean;
  onToggleVerify: () => void;
  verifyButton: RefObject<HTMLButtonElement | null>;
  menuOpen: boolean;
  onToggleMenu: () => void;
  onCloseMenu: () => void;
  moreButton: RefObject<HTMLButtonElement | null>;
  onDeleteChat: () => void;
}

/** The picture status beside the name, with the birthday balloon, as the contact list draws it. */
function XStatusMark({ conversation }: { conversation: ConversationRecord }) {
  const picture = xStatusFor(conversation.statusText, conversation.xstatusId);
  const balloon = conversation.xstatusBirthday === true;
  if (!picture && !balloon) return null;
  const tooltip = xStatusTooltip(conversation.statusText, conversation.xstatusDesc);
  return (
    <span className="chat-header__xstatus" title={tooltip} lang={langOf(tooltip)}>
      {picture ? (
        <img
          className="status-icon"
          src={xStatusIcon(picture.file)}
          alt={picture.label}
          lang="ru"
          width={16}
          height={16}
        />
      ) : null}
      {balloon ? (
        <img
          className="status-icon"
          src={birthdayIcon()}
          alt="Birthday balloon"
          lang="en"
          width={16}
          height={16}
        />
      ) : null}
    </span>
  );
}

function ChatMenu({
  onClose,
  onDeleteChat,
  moreButton,
}: Pick<ChatHeaderProps, 'onDeleteChat' | 'moreButton'> & { onClose: () => void }) {
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, []);
  useOutsidePress([menu, moreButton], onClose);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const focusAt = (index: number) => {
      items[(index + items.length) % items.length]?.focus();
    };
    switch (event.key) {
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        onClose();
        moreButton.current?.focus();
        return;
      case 'ArrowDown':
        event.preventDefault();
        focusAt(at + 1);
        return;
      case 'ArrowUp':
        event.preventDefault();
        focusAt(at - 1);
        return;
      case 'Home':
        event.preventDefault();
        focusAt(0);
        return;
      case 'End':
        event.preventDefault();
        focusAt(items.length - 1);
        return;
      case 'Tab':
        onClose();
        return;
      default:
    }
  };

  return (
    <div ref={menu} className="chat-menu" role="menu" aria-label="Chat actions" onKeyDown={onKeyDown}>
      <button
        type="button"
        role="menuitem"
        className="chat-menu__item chat-menu__item--danger"
        title="Delete chat"
        tabIndex={-1}
        onClick={onDeleteChat}
      >
        <Trash2 size={15} aria-hidden="true" />
        <span lang="ru">Удалить чат</span>
      </button>
    </div>
  );
}

/** Who the chat is with, how they are, and what can be done with the conversation. */
export function ChatHeader({
  conversation,
  self,
  phone,
  onClose,
  verifyOpen,
  verifyPanelId,
  keyChanged,
  onToggleVerify,
  verifyButton,
  menuOpen,
  onToggleMenu,
  onCloseMenu,
  moreButton,
  onDeleteChat,
}: ChatHeaderProps) {
  const status = contactStatusDisplay(conversation);
  const statusAlt = conversation.standardType || conversation.statusType || 'online';
  const verifyTitle = keyChanged ? 'Verify fingerprint — the key changed' : 'Verify fingerprint';

  return (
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
      {self ? (
        <span className="chat-header__avatar chat-header__avatar--self" title="Saved">
          <Lock size={17} strokeWidth={2} role="img" aria-label="Saved" />
        </span>
      ) : (
        <span className="chat-header__avatar" aria-hidden="true">
          {(Array.from(conversation.name.trim())[0] ?? '?').toUpperCase()}
        </span>
      )}
      <div className="chat-header__text">
        <div className="chat-header__line">
          <h2 className="chat-header__name">{conversation.name}</h2>
          <XStatusMark conversation={conversation} />
        </div>
        <p className="chat-header__status">
          <img
            className="status-icon status-icon--small"
            src={status.iconUrl}
            alt={statusAlt}
            width={14}
            height={14}
          />
          <span lang={langOf(status.label)}>{status.label}</span>
        </p>
      </div>
      <div className="chat-header__actions">
        {self ? null : (
          <button
            ref={verifyButton}
            type="button"
            className={verifyOpen ? 'icon-button icon-button--on' : 'icon-button'}
            aria-label="Verify fingerprint"
            title={verifyTitle}
            aria-expanded={verifyOpen}
            aria-controls={verifyOpen ? verifyPanelId : undefined}
            aria-describedby={keyChanged ? `${verifyPanelId}-changed` : undefined}
            onClick={onToggleVerify}
          >
            {keyChanged ? (
              <ShieldAlert size={17} aria-hidden="true" />
            ) : (
              <Shield size={17} aria-hidden="true" />
            )}
            {keyChanged ? (
              <span className="chat-header__warning-dot" data-testid="key-change-dot">
                <span id={`${verifyPanelId}-changed`} className="visually-hidden">
                  The contact's key changed
                </span>
              </span>
            ) : null}
          </button>
        )}
        <button type="button" className="icon-button" aria-label="Search" title="Search" disabled>
          <Search size={17} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" aria-label="Profile" title="Profile" disabled>
          <UserRound size={17} aria-hidden="true" />
        </button>
        <div className="chat-header__more">
          <button
            ref={moreButton}
            type="button"
            className={menuOpen ? 'icon-button icon-button--on' : 'icon-button'}
            aria-label="More"
            title="More"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={onToggleMenu}
          >
            <EllipsisVertical size={17} aria-hidden="true" />
          </button>
          {menuOpen ? (
            <ChatMenu onClose={onCloseMenu} onDeleteChat={onDeleteChat} moreButton={moreButton} />
          ) : null}
        </div>
      </div>
    </header>
  );
}
