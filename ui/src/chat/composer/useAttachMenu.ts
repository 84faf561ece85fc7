import { useCallback, useRef, useState } from 'react';
import type { AttachKind } from './AttachMenu';

/** The attach menu's open state; a choice closes it before it acts. */
export function useAttachMenu(onVoice: () => void, onFile: (kind: AttachKind) => void) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);

  const toggle = () => {
    setOpen((was) => !was);
  };
  /** A click elsewhere or Tab: focus goes wherever the user sent it. */
  const dismiss = useCallback(() => {
    setOpen(false);
  }, []);
  /** Escape: the keyboard goes back to the button that opened it. */
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const chooseVoice = () => {
    setOpen(false);
    onVoice();
  };
  const chooseFile = (kind: AttachKind) => {
    setOpen(false);
    onFile(kind);
  };

  return { open, button, toggle, dismiss, close, chooseVoice, chooseFile };
}
