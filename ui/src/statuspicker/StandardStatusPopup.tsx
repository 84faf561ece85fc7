import { X } from 'lucide-react';
import { useId, useState, type RefObject } from 'react';
import { STANDARD_STATUSES, standardStatusIcon, type StandardStatus } from '../status/catalogue';
import { arrowTarget, focusRoving } from './arrowKeys';
import { PopupLines } from './PopupLines';
import { Popup } from './Popup';

export interface StandardStatusPopupProps {
  current: StandardStatus | null;
  online: boolean;
  error: string | null;
  opener: RefObject<HTMLElement | null>;
  onChoose: (row: StandardStatus) => void;
  onClose: () => void;
}

/** The list of standard statuses; arrows move between the rows, one Tab stop for all of them. */
export function StandardStatusPopup({
  current,
  online,
  error,
  opener,
  onChoose,
  onClose,
}: StandardStatusPopupProps) {
  const headingId = useId();
  const [focusIndex, setFocusIndex] = useState(() =>
    Math.max(
      0,
      STANDARD_STATUSES.findIndex((row) => row.id === current?.id),
    ),
  );

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const next = arrowTarget(event.key, focusIndex, STANDARD_STATUSES.length, 1);
    if (next === null) return;
    event.preventDefault();
    setFocusIndex(next);
    focusRoving(event.currentTarget, next);
  };

  return (
    <Popup labelledBy={headingId} className="status-popup--standard" opener={opener}>
      <div className="status-popup__header">
        <h3 id={headingId} className="status-popup__title" lang="ru">
          Статус
        </h3>
        <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <PopupLines online={online} error={error} />
      <div className="standard-list" role="group" aria-labelledby={headingId} onKeyDown={onKeyDown}>
        {STANDARD_STATUSES.map((row, index) => {
          const chosen = row.id === current?.id;
          return (
            <button
              key={row.id}
              type="button"
              className={chosen ? 'standard-list__row standard-list__row--current' : 'standard-list__row'}
              title={row.label}
              aria-label={row.label}
              lang="ru"
              aria-pressed={chosen}
              tabIndex={index === focusIndex ? 0 : -1}
              data-roving=""
              data-autofocus={index === focusIndex ? '' : undefined}
              onFocus={() => {
                setFocusIndex(index);
              }}
              onClick={() => {
                onChoose(row);
              }}
            >
              <img
                className="status-picture"
                src={standardStatusIcon(row)}
                alt={row.label}
                width={20}
                height={20}
              />
              <span>{row.label}</span>
            </button>
          );
        })}
      </div>
    </Popup>
  );
}
