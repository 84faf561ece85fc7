import { Copy, CornerUpLeft, Link, Pencil, Trash2 } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useOutsidePress } from '../../common/useOutsidePress';
import type { MessageMenuAction } from './messageMenuActions';

const LOOK: Record<MessageMenuAction, { label: string; icon: ReactNode }> = {
  copy: { label: 'Copy', icon: <Copy size={15} aria-hidden="true" /> },
  'copy-link': { label: 'Copy link', icon: <Link size={15} aria-hidden="true" /> },
  reply: { label: 'Reply', icon: <CornerUpLeft size={15} aria-hidden="true" /> },
  edit: { label: 'Edit', icon: <Pencil size={15} aria-hidden="true" /> },
  delete: { label: 'Delete', icon: <Trash2 size={15} aria-hidden="true" /> },
};

export interface MessageMenuProps {
  actions: readonly MessageMenuAction[];
  /** Where the pointer was, in the window's coordinates. */
  x: number;
  y: number;
  onChoose: (action: MessageMenuAction) => void;
  /** Escape, Tab, a click elsewhere or a scroll. */
  onDismiss: () => void;
}

/** A message's own right-click menu, at the pointer; it exists only while open. */
export function MessageMenu({ actions, x, y, onChoose, onDismiss }: MessageMenuProps) {
  const menu = useRef<HTMLDivElement>(null);

  useOutsidePress([menu], onDismiss, { capture: true });
  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    window.addEventListener('blur', onDismiss);
    return () => {
      window.removeEventListener('blur', onDismiss);
    };
  }, [onDismiss]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      onDismiss();
      return;
    }
    const entries = Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    const at = entries.findIndex((entry) => entry === document.activeElement);
    const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    entries[(at + step + entries.length) % entries.length]?.focus();
  };

  // Kept inside the window: a menu opened near the right or bottom edge opens towards the pointer.
  const style = {
    left: Math.max(4, Math.min(x, window.innerWidth - 200)),
    top: Math.max(4, Math.min(y, window.innerHeight - 44 * actions.length - 12)),
  };
  // On the page's body: a transformed row would otherwise be what "fixed" is measured from.
  return createPortal(
    <div
      ref={menu}
      className="message-menu"
      role="menu"
      aria-label="Message"
      style={style}
      onKeyDown={onKeyDown}
    >
      {actions.map((action) => (
        <button
          key={action}
          type="button"
          role="menuitem"
          className={
            action === 'delete' ? 'message-menu__item message-menu__item--danger' : 'message-menu__item'
          }
          onClick={() => {
            onChoose(action);
          }}
        >
          {LOOK[action].icon}
          <span>{LOOK[action].label}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}
