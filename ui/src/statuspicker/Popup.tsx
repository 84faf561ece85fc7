import { useRef, type ReactNode, type RefObject } from 'react';
import { useFocusTrap } from '../common/useFocusTrap';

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

  // Closed by a choice, Escape or a close button, focus was inside and is now nowhere: back to the opener.
  // After a click on something else it is there, and stays.
  const onKeyDown = useFocusTrap(root, { restore: 'opener', opener });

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
