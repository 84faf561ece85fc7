import { useEffect, useState } from 'react';
import { readMedia } from './mediaStore';

export type Recording =
  | { phase: 'loading' }
  | { phase: 'ready'; url: string; bytes: ArrayBuffer }
  | { phase: 'failed'; reason: string };

/**
 * A voice note to play. This WebKit's media player (GStreamer) loads only http(s), file and blob
 * addresses, not the host's media scheme: the recording is read by its handle (natively, no text on the
 * channel) into a Blob whose URL the <audio> plays, for as long as the row shows it.
 */
export function useRecording(handle: string | undefined, mime: string): Recording {
  const [state, setState] = useState<{ handle: string; recording: Recording } | null>(null);
  useEffect(() => {
    if (handle === undefined) return undefined;
    let live = true;
    let made: string | undefined;
    readMedia(handle).then(
      (bytes) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([bytes], { type: mime }));
        setState({ handle, recording: { phase: 'ready', url: made, bytes } });
      },
      (error: unknown) => {
        if (!live) return;
        const reason =
          error instanceof Error && error.message !== '' ? error.message : 'it could not be read';
        setState({ handle, recording: { phase: 'failed', reason } });
      },
    );
    return () => {
      live = false;
      if (made !== undefined) URL.revokeObjectURL(made);
    };
  }, [handle, mime]);
  return state !== null && state.handle === handle ? state.recording : { phase: 'loading' };
}
