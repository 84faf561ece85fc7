import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { MessageRecord } from '../../host/clientTypes';
import { readDraft, writeDraft } from './drafts';

export interface DraftText {
  /** What the field shows. */
  text: string;
  /** The field's text as of the last keystroke: two Enters can come before the page redraws. */
  typed: RefObject<string>;
  /** Shows `next` without touching the stored draft. */
  show: (next: string) => void;
  /** The user changed the text: outside an edit it is the conversation's draft. */
  change: (next: string) => void;
  /** Leaving an edit: what the field holds becomes the draft. */
  keepAfterEdit: () => void;
}

function textFor(jid: string, editTarget: string | null, editMessage: MessageRecord | undefined): string {
  return editTarget !== null ? (editMessage?.body ?? '') : readDraft(jid);
}

/**
 * The composer's text. Entering edit mode shows the edited body (the draft waits in the store); leaving
 * it brings the draft back.
 */
export function useDraftText(
  jid: string,
  editTarget: string | null,
  editMessage: MessageRecord | undefined,
): DraftText {
  const [text, setText] = useState(() => textFor(jid, editTarget, editMessage));
  const typed = useRef(text);
  const show = (next: string) => {
    typed.current = next;
    setText(next);
  };
  const [shownEdit, setShownEdit] = useState(editTarget);
  if (shownEdit !== editTarget) {
    setShownEdit(editTarget);
    setText(textFor(jid, editTarget, editMessage));
  }
  // The switch above is drawn before any key can reach the field again.
  useLayoutEffect(() => {
    typed.current = text;
  }, [text]);
  const change = (next: string) => {
    show(next);
    if (editTarget === null) writeDraft(jid, next);
  };
  const keepAfterEdit = () => {
    if (editTarget !== null) writeDraft(jid, typed.current);
  };
  return { text, typed, show, change, keepAfterEdit };
}
