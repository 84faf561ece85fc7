import { Pencil, X } from 'lucide-react';
import { localPart } from '../../app/text';
import type { MessageRecord } from '../../host/clientTypes';
import { quoteLine } from './composerRules';

export interface TargetBarProps {
  mode: 'reply' | 'edit';
  message: MessageRecord | undefined;
  onCancel: () => void;
}

/** The pending reply or edit, between the message list and the card. */
export function TargetBar({ mode, message, onCancel }: TargetBarProps) {
  return (
    <div className="composer-target" role="group" aria-label={mode === 'edit' ? 'Editing message' : 'Reply'}>
      {mode === 'edit' ? (
        <span className="composer-target__icon" role="img" aria-label="Editing" title="Editing">
          <Pencil size={16} aria-hidden="true" />
        </span>
      ) : null}
      <span className="composer-target__text">
        <span className="composer-target__title">
          {mode === 'edit'
            ? 'Editing message'
            : `Replying to ${message ? localPart(message.from) : 'message'}`}
        </span>
        <span className="composer-target__line" dir="auto">
          {quoteLine(message)}
        </span>
      </span>
      <button
        type="button"
        className="composer-icon-button"
        aria-label="Cancel"
        title="Cancel"
        onClick={onCancel}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
