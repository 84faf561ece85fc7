import { useEffect, useRef, type ReactNode } from 'react';
import { useFocusTrap } from './useFocusTrap';

export interface ModalProps {
  /** The id of the element that names the dialog (its heading). */
  labelledBy: string;
  /** Escape, a click on the backdrop and the owner's close buttons end up here. */
  onClose: () => void;
  children: ReactNode;
  /** Extra class of the card (width, placement). */
  className?: string;
  /** `alertdialog` for confirmations that ask before something is lost. */
  role?: 'dialog' | 'alertdialog';
  /** Closing by Escape or the backdrop is refused (a code the user has to acknowledge). */
  dismissible?: boolean;
}

/**
 * A modal card over a darkened, blurred backdrop. Focus moves into it on open (to the element marked
 * `data-autofocus`, else the first focusable one), Tab cycles inside it, and on close focus returns to
 * where it was. Escape closes only the innermost modal and goes no further.
 */
export function Modal({
  labelledBy,
  onClose,
  children,
  className,
  role = 'dialog',
  dismissible = true,
}: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  const trapTab = useFocusTrap(card, { restore: 'previous' });

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      if (dismissible) close.current();
      return;
    }
    trapTab(event);
  };

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (dismissible && event.target === event.currentTarget) close.current();
      }}
    >
      <div
        ref={card}
        className={className ? `modal-card ${className}` : 'modal-card'}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
