import { X } from 'lucide-react';
import { useId, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useFocusTrap } from '../common/useFocusTrap';
import { useOutsidePress } from '../common/useOutsidePress';
import { clockTime, tickedSchedule } from './clock';
import { frameDuration, isAnimated, smileyCode, SMILEYS, type Smiley } from './sprites';
import { SpritePicture } from './SpritePicture';
import { useFrame } from './useFrame';
import './smileys.css';

/** The picker's smileys step together on this beat, counted from its opening. */
export const PICKER_TICK_MS = 300;
const CELL_SIZE = 26;

function PickerSmiley({ smiley, origin }: { smiley: Smiley; origin: number }) {
  const schedule = useMemo(
    () =>
      isAnimated(smiley) && smiley.frameMs > 0
        ? tickedSchedule(smiley.frames.length, frameDuration(smiley), origin, PICKER_TICK_MS)
        : null,
    [smiley, origin],
  );
  const frame = useFrame(schedule);
  const sprite = smiley.frames[frame] ?? smiley.frames[0];
  return sprite ? (
    <SpritePicture sprite={sprite} size={CELL_SIZE} className="smiley-picker__picture" />
  ) : null;
}

export interface SmileyPickerProps {
  /** The button that opened the picker: a press on it is its own toggle, not a click outside. */
  anchor: RefObject<HTMLElement | null>;
  /** A cell was chosen: the smiley's name. */
  onPick: (name: string) => void;
  /** Escape or the close button: focus goes back to the anchor. */
  onClose: () => void;
  /** A click outside: focus goes wherever the user sent it. */
  onDismiss: () => void;
}

/** The smiley popup above the composer's right end; it exists only while open. */
export function SmileyPicker({ anchor, onPick, onClose, onDismiss }: SmileyPickerProps) {
  const popup = useRef<HTMLDivElement>(null);
  const headingId = useId();
  const [origin] = useState(clockTime);

  // The owner puts the keyboard back: the field after a pick or Escape, nowhere after a click elsewhere.
  const trapTab = useFocusTrap(popup, { restore: 'none' });
  useOutsidePress([popup, anchor], onDismiss);

  // Escape is the picker's own (the composer's modes wait for the next one); Tab stays inside.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    trapTab(event);
  };

  return (
    <div
      ref={popup}
      className="smiley-picker"
      role="dialog"
      aria-labelledby={headingId}
      onKeyDown={onKeyDown}
    >
      <div className="smiley-picker__head">
        <h2 id={headingId} className="smiley-picker__heading" lang="ru">
          Смайлы
        </h2>
        <button
          type="button"
          className="smiley-picker__close"
          aria-label="Close"
          title="Close"
          onClick={onClose}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="smiley-picker__grid">
        {SMILEYS.map((smiley, index) => (
          <button
            key={smiley.name}
            type="button"
            className="smiley-picker__cell"
            aria-label={smileyCode(smiley.name)}
            title={smiley.name}
            data-autofocus={index === 0 ? true : undefined}
            onClick={() => {
              onPick(smiley.name);
            }}
          >
            <PickerSmiley smiley={smiley} origin={origin} />
          </button>
        ))}
      </div>
      <p className="smiley-picker__footer" lang="ru">
        Кликните смайл, чтобы вставить в сообщение
      </p>
    </div>
  );
}
