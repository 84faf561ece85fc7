import { File as FileIcon, Image as ImageIcon, Mic } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { useOutsidePress } from '../../common/useOutsidePress';

export type AttachKind = 'image' | 'file';

export interface AttachMenuProps {
  /** Image and File need the connection and no upload running. */
  filesEnabled: boolean;
  /** Voice needs the connection. */
  voiceEnabled: boolean;
  /** The button that opened the menu: a press on it is its own toggle, not a click outside. */
  anchor: RefObject<HTMLElement | null>;
  onChoose: (kind: AttachKind) => void;
  /** Starts a voice take, or sends the running one. */
  onVoice: () => void;
  /** A click outside or Tab: focus goes wherever the user sent it. */
  onDismiss: () => void;
}

export const UNENCRYPTED_NOTE = 'Attachments are uploaded to the server unencrypted';

function items(menu: HTMLElement | null): HTMLElement[] {
  return menu ? Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')) : [];
}

/** The attach menu above the card; it exists only while open. */
export function AttachMenu({
  filesEnabled,
  voiceEnabled,
  anchor,
  onChoose,
  onVoice,
  onDismiss,
}: AttachMenuProps) {
  const menu = useRef<HTMLDivElement>(null);

  // Focus moves in on opening: to the first entry that does something, else the first entry.
  useEffect(() => {
    const entries = items(menu.current);
    const usable = entries.find((entry) => entry.getAttribute('aria-disabled') !== 'true');
    (usable ?? entries[0])?.focus();
  }, []);

  useOutsidePress([menu, anchor], onDismiss);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Tab') {
      onDismiss();
      return;
    }
    const entries = items(menu.current);
    const at = entries.findIndex((entry) => entry === document.activeElement);
    const next =
      event.key === 'ArrowDown'
        ? (at + 1) % entries.length
        : event.key === 'ArrowUp'
          ? (at - 1 + entries.length) % entries.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? entries.length - 1
              : null;
    if (next === null) return;
    event.preventDefault();
    entries[next]?.focus();
  };

  const choose = (kind: AttachKind) => () => {
    if (filesEnabled) onChoose(kind);
  };

  return (
    <div ref={menu} className="composer-menu" role="menu" aria-label="Attach" onKeyDown={onKeyDown}>
      <button
        type="button"
        role="menuitem"
        className="composer-menu__item"
        aria-disabled={!voiceEnabled}
        lang="ru"
        title="Записать голосовое сообщение"
        onClick={() => {
          if (voiceEnabled) onVoice();
        }}
      >
        <Mic size={16} aria-hidden="true" />
        <span lang="en">Voice message</span>
      </button>
      <button
        type="button"
        role="menuitem"
        className="composer-menu__item"
        aria-disabled={!filesEnabled}
        lang="ru"
        title="Отправить изображение"
        onClick={choose('image')}
      >
        <ImageIcon size={16} aria-hidden="true" />
        <span lang="en">Image</span>
      </button>
      <button
        type="button"
        role="menuitem"
        className="composer-menu__item"
        aria-disabled={!filesEnabled}
        lang="ru"
        title="Отправить файл"
        onClick={choose('file')}
      >
        <FileIcon size={16} aria-hidden="true" />
        <span lang="en">File</span>
      </button>
      <p className="composer-menu__note" role="none">
        {UNENCRYPTED_NOTE}
      </p>
    </div>
  );
}
