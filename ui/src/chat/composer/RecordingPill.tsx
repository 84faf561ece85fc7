import { Send, X } from 'lucide-react';
import type { RefObject } from 'react';

export interface RecordingPillProps {
  elapsedMs: number;
  /** Offline the take waits: it can be sent once the connection is back, or cancelled. */
  online: boolean;
  sendButton: RefObject<HTMLButtonElement | null>;
  onCancel: () => void;
  onSend: () => void;
}

/** The running voice take above the card: Cancel, the red dot, the seconds, Send voice. */
export function RecordingPill({ elapsedMs, online, sendButton, onCancel, onSend }: RecordingPillProps) {
  const seconds = Math.floor(elapsedMs / 1000);
  return (
    <div className="composer-recording" role="group" aria-label="Recording" data-testid="recording-pill">
      <button
        type="button"
        className="composer-recording__button"
        aria-label="Cancel recording"
        title="Cancel recording"
        onClick={onCancel}
      >
        <X size={14} aria-hidden="true" />
        Cancel
      </button>
      <span className="composer-recording__dot" aria-hidden="true" />
      <span className="composer-recording__time">{`${String(seconds)}s`}</span>
      <button
        ref={sendButton}
        type="button"
        className="composer-recording__button composer-recording__send"
        aria-label="Send voice"
        title={online ? 'Send voice' : 'Offline: the voice note can be sent once the connection is back'}
        disabled={!online}
        onClick={onSend}
      >
        <Send size={14} aria-hidden="true" />
        Send voice
      </button>
    </div>
  );
}
