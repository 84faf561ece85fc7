// Saving a message's media through the desktop's Save dialog: the host writes the bytes itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clientSaveMedia } from '../host/commands';

export type SaveState =
  { phase: 'idle' } | { phase: 'saving' } | { phase: 'saved' } | { phase: 'failed'; reason: string };

/** How long "Saved" stays before the control reads as before. */
export const SAVED_NOTICE_MS = 2500;

const IDLE: SaveState = { phase: 'idle' };

function reasonOf(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : 'the file could not be saved';
}

export function useSaveMedia(jid: string, messageId: string, name: string): [SaveState, () => void] {
  const [state, setState] = useState<SaveState>(IDLE);
  const mounted = useRef(true);
  const busy = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (state.phase !== 'saved') return undefined;
    const timer = setTimeout(() => {
      setState(IDLE);
    }, SAVED_NOTICE_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [state]);

  const save = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    setState({ phase: 'saving' });
    clientSaveMedia(jid, messageId, name).then(
      (saved) => {
        busy.current = false;
        // A cancelled dialog is the user's own choice: nothing to report.
        if (mounted.current) setState(saved ? { phase: 'saved' } : IDLE);
      },
      (error: unknown) => {
        busy.current = false;
        if (mounted.current) setState({ phase: 'failed', reason: reasonOf(error) });
      },
    );
  }, [jid, messageId, name]);

  return [state, save];
}

/** The short line a save control shows under itself, or null. */
export function saveStatusText(state: SaveState): string | null {
  switch (state.phase) {
    case 'saving':
      return 'Saving…';
    case 'saved':
      return 'Saved';
    case 'failed':
      return `Could not save: ${state.reason}`;
    default:
      return null;
  }
}
