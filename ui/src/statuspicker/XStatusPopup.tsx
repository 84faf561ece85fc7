import { useId, useState, type RefObject } from 'react';
import { X_STATUSES, birthdayIcon, xStatusById, xStatusIcon } from '../status/catalogue';
import { arrowTarget, focusRoving } from './arrowKeys';
import { initialDraft, type CurrentXStatus, type XStatusDraft } from './pickerState';
import { Popup } from './Popup';
import { PopupLines } from './PopupLines';

const GRID_COLUMNS = 7;
/** "Без иконки" comes first, then the pictures in table order. */
const GRID_SIZE = X_STATUSES.length + 1;

export interface XStatusPopupProps {
  current: CurrentXStatus | null;
  online: boolean;
  error: string | null;
  opener: RefObject<HTMLElement | null>;
  onApply: (draft: XStatusDraft) => void;
  onClear: () => void;
  onClose: () => void;
}

/** The x-status editor: picture, caption, description and balloon, applied only by "OK". */
export function XStatusPopup({
  current,
  online,
  error,
  opener,
  onApply,
  onClear,
  onClose,
}: XStatusPopupProps) {
  const headingId = useId();
  const descId = useId();
  const [draft, setDraft] = useState<XStatusDraft>(() => initialDraft(current));
  const selected = xStatusById(draft.selectedId) ?? null;
  const selectedIndex = selected ? X_STATUSES.indexOf(selected) + 1 : 0;
  const [focusIndex, setFocusIndex] = useState(selectedIndex);
  // The caption field takes the first focus when it can be typed in; the grid otherwise.
  const [captionFirst] = useState(selected !== null);

  const change = (fields: Partial<XStatusDraft>) => {
    setDraft((previous) => ({ ...previous, ...fields }));
  };

  const onGridKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const next = arrowTarget(event.key, focusIndex, GRID_SIZE, GRID_COLUMNS);
    if (next === null) return;
    event.preventDefault();
    setFocusIndex(next);
    focusRoving(event.currentTarget, next);
  };

  const cell = (index: number) => ({
    tabIndex: index === focusIndex ? 0 : -1,
    'data-roving': '',
    'data-autofocus': !captionFirst && index === focusIndex ? '' : undefined,
    onFocus: () => {
      setFocusIndex(index);
    },
  });

  return (
    <Popup labelledBy={headingId} className="status-popup--xstatus" opener={opener}>
      <form
        className="xstatus-form"
        onSubmit={(event) => {
          event.preventDefault();
          onApply(draft);
        }}
      >
        <div className="status-popup__header">
          <h3 id={headingId} className="status-popup__title" lang="ru">
            X-статус
          </h3>
          <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <PopupLines online={online} error={error} />
        <div className="xstatus-preview">
          {selected ? (
            <img
              className="status-picture"
              src={xStatusIcon(selected.file)}
              alt={selected.label}
              lang="ru"
              width={44}
              height={44}
            />
          ) : (
            <img
              className="status-picture"
              src={birthdayIcon()}
              alt="Birthday balloon"
              width={44}
              height={44}
            />
          )}
          <input
            type="text"
            className="xstatus-input"
            placeholder="Введите свой текст…"
            aria-label="Введите свой текст…"
            lang="ru"
            value={draft.caption}
            disabled={selected === null}
            data-autofocus={captionFirst ? '' : undefined}
            onChange={(event) => {
              change({ caption: event.target.value });
            }}
          />
        </div>
        <label className="xstatus-label" htmlFor={descId} lang="ru">
          Описание
        </label>
        <input
          id={descId}
          type="text"
          className="xstatus-input"
          placeholder="Добавить описание…"
          lang="ru"
          value={draft.desc}
          onChange={(event) => {
            change({ desc: event.target.value });
          }}
        />
        <div className="xstatus-grid" role="group" aria-label="X-статус" lang="ru" onKeyDown={onGridKeyDown}>
          <button
            type="button"
            className={selected === null ? 'xstatus-cell xstatus-cell--selected' : 'xstatus-cell'}
            aria-label="Без иконки"
            title="Без иконки"
            aria-pressed={selected === null}
            {...cell(0)}
            onClick={() => {
              change({ selectedId: null });
            }}
          >
            <span aria-hidden="true">🚫</span>
          </button>
          {X_STATUSES.map((row, index) => {
            const chosen = row.id === selected?.id;
            return (
              <button
                key={row.id}
                type="button"
                className={chosen ? 'xstatus-cell xstatus-cell--selected' : 'xstatus-cell'}
                title={row.label}
                aria-pressed={chosen}
                {...cell(index + 1)}
                onClick={() => {
                  change({ selectedId: row.id });
                }}
              >
                <img
                  className="status-picture"
                  src={xStatusIcon(row.file)}
                  alt={row.label}
                  width={26}
                  height={26}
                />
              </button>
            );
          })}
        </div>
        <label className="xstatus-balloon">
          <input
            type="checkbox"
            checked={draft.birthday}
            onChange={(event) => {
              change({ birthday: event.target.checked });
            }}
          />
          Show Birthday Balloon
        </label>
        <div className="xstatus-actions">
          <button type="submit" className="xstatus-button xstatus-button--primary">
            OK
          </button>
          <button type="button" className="xstatus-button" lang="ru" onClick={onClose}>
            Отмена
          </button>
        </div>
        <button type="button" className="xstatus-reset" lang="ru" onClick={onClear}>
          Сбросить X-статус
        </button>
      </form>
    </Popup>
  );
}
