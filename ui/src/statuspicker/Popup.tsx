import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

function tabbable(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.hasAttribute('disabled'),
  );
}

export interface PopupProps {
  /** The id of the popup's heading. */
  labelledBy: string;
  className: string;
  /** The button that opened the popup: focus goes back to it on close unless the user moved it elsewhere. */
  opener: RefObject<HTMLElement | null>;
  children: ReactNode;
}

/**
 * A popup anchored in the footer, not modal: it draws no backdrop, so the list and the chat stay in view.
 * Focus moves in on open (to `data-autofocus`, else the first tabbable element) and Tab stays inside.
 * Escape and clicks outside are the owner's to handle, since two popups can be open at once.
 */
export function Popup({ labelledBy, className, opener, children }: PopupProps) {
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = root.current;
    if (element) {
      const target = element.querySelector<HTMLElement>('[data-autofocus]') ?? tabbable(element)[0];
      (target ?? element).focus();
    }
    const button = opener.current;
    return () => {
      // Closed by a choice, Escape or a close button, focus was inside and is now nowhere; after a click
      // on something else it is there, and stays.
      const active = document.activeElement;
      if (active === null || active === document.body || !active.isConnected) button?.focus();
    };
  }, [opener]);

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || !root.current) return;
    const items = tabbable(root.current);
    const first = items[0];
    const last = items[items.length - 1];
    if (!first || !last) {
      event.preventDefault();
    } else if (
      event.shiftKey &&
      (document.activeElement === first || document.activeElement === root.current)
    ) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      ref={root}
      className={`status-popup ${className}`}
      role="dialog"
      aria-labelledby={labelledBy}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      {children}
    </div>
  );
}
