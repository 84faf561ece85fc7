import { useRef } from 'react';
import { errorText } from '../../app/text';
import { clientNoteComposing } from '../../host/commands';

/** Tells the peer the user is typing; a note that does not go is logged once per chat view. */
export function useTypingNote(jid: string): () => void {
  const warned = useRef(false);
  return () => {
    clientNoteComposing(jid).catch((reason: unknown) => {
      // Every keystroke would repeat the line.
      if (warned.current) return;
      warned.current = true;
      console.warn(`[chat] typing note not delivered: ${errorText(reason, 'unknown error')}`);
    });
  };
}
