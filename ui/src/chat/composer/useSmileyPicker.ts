import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { insertSmiley } from './smileyInsertion';

/**
 * The smiley picker's open state and what a pick does to the field: the code goes in at the caret, the
 * picker closes, and the keyboard is back in the field with the caret after the code.
 */
export function useSmileyPicker(
  field: RefObject<HTMLTextAreaElement | null>,
  text: string,
  changeText: (next: string) => void,
) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const caretAfterPick = useRef<number | null>(null);

  useLayoutEffect(() => {
    const caret = caretAfterPick.current;
    const element = field.current;
    if (caret === null || !element) return;
    caretAfterPick.current = null;
    element.focus();
    element.setSelectionRange(caret, caret);
  });

  const toggle = useCallback(() => {
    setOpen((was) => !was);
  }, []);

  /** Escape or the close button: the keyboard goes back to the field, so the next Enter sends. */
  const close = useCallback(() => {
    setOpen(false);
    field.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a ref: its identity never changes
  }, []);

  /** A click elsewhere: focus is wherever the click put it. */
  const dismiss = useCallback(() => {
    setOpen(false);
  }, []);

  const pick = (name: string) => {
    const element = field.current;
    const start = element?.selectionStart ?? text.length;
    const end = element?.selectionEnd ?? text.length;
    const inserted = insertSmiley(text, start, end, name);
    caretAfterPick.current = inserted.caret;
    changeText(inserted.text);
    setOpen(false);
  };

  return { open, button, toggle, close, dismiss, pick };
}
