import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, localPart } from '../app/text';
import type { OwnPresence } from '../host/clientTypes';
import { clientClearOwnPresence, clientSetOwnPresence } from '../host/commands';
import { birthdayIcon, iconForShow, standardIconFor, xStatusById } from '../status/catalogue';
import {
  applyXStatusDraft,
  chooseStandard,
  clearXStatus,
  pickerStateFromPresence,
  samePresence,
  standardTooltip,
  xStatusTooltip,
  type PickerState,
} from './pickerState';
import { StatusError } from './PopupLines';
import { StandardStatusPopup } from './StandardStatusPopup';
import { FAILED_FALLBACK } from './texts';
import { XStatusPopup } from './XStatusPopup';
import './statuspicker.css';

/** How long a failure's text stays when nobody clicks or presses Escape. */
const ERROR_SHOWN_MS = 6000;

export interface StatusPickerProps {
  online: boolean;
  /** The own bare JID once known. */
  jid: string | null;
  /** The stored own presence, as the core last announced it. */
  presence: OwnPresence;
}

/** A choice the core accepted, and the stored presence at that moment. */
interface Accepted {
  presence: OwnPresence;
  state: PickerState;
  storedThen: OwnPresence;
}

interface Change {
  state: PickerState;
  presence: OwnPresence;
}

/** The own standard status and x-status buttons of the list footer, with their popups. */
export function StatusPicker({ online, jid, presence }: StatusPickerProps) {
  const [standardOpen, setStandardOpen] = useState(false);
  const [xStatusOpen, setXStatusOpen] = useState(false);
  const [pending, setPending] = useState<{ call: number; state: PickerState } | null>(null);
  const [accepted, setAccepted] = useState<Accepted | null>(null);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const standardButton = useRef<HTMLButtonElement>(null);
  const xStatusButton = useRef<HTMLButtonElement>(null);
  const lastCall = useRef(0);
  const lastAcceptedCall = useRef(0);
  const stored = useRef(presence);
  useEffect(() => {
    stored.current = presence;
  }, [presence]);

  // What this session chose stays as chosen while the store says the same (or has not caught up yet); the
  // store alone decides after a restart or when the core changed the presence since.
  const rebuilt = useMemo(() => pickerStateFromPresence(presence), [presence]);
  const confirmed =
    accepted !== null && (accepted.storedThen === presence || samePresence(accepted.presence, presence))
      ? accepted.state
      : rebuilt;
  const current = pending?.state ?? confirmed;

  const run = (change: Change, call: () => Promise<unknown>) => {
    const number = ++lastCall.current;
    setError(null);
    setPending({ call: number, state: change.state });
    const settle = () => {
      setPending((shown) => (shown?.call === number ? null : shown));
    };
    call().then(
      () => {
        if (number > lastAcceptedCall.current) {
          lastAcceptedCall.current = number;
          setAccepted({ presence: change.presence, state: change.state, storedThen: stored.current });
        }
        settle();
      },
      (failure: unknown) => {
        const text = errorText(failure, FAILED_FALLBACK);
        console.warn(`[status] changing the own status failed: ${text}`);
        settle();
        setError(text);
      },
    );
  };

  const anyOpen = standardOpen || xStatusOpen;

  useEffect(() => {
    if (!anyOpen && error === null) return;
    // Capture phase: the layout's own Escape (deselecting the chat) must not see one a popup took.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      setError(null);
      if (!anyOpen) return;
      const target = event.target;
      const ours =
        target === document.body ||
        target === document.documentElement ||
        (target instanceof Node && root.current?.contains(target) === true);
      // Focus in something opened over the popups (a dialog) keeps its Escape.
      if (!ours) return;
      event.preventDefault();
      event.stopPropagation();
      if (xStatusOpen) setXStatusOpen(false);
      else setStandardOpen(false);
    };
    const onPointer = (event: MouseEvent) => {
      setError(null);
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      setStandardOpen(false);
      setXStatusOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPointer, true);
    };
  }, [anyOpen, xStatusOpen, error]);

  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => {
      setError(null);
    }, ERROR_SHOWN_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [error]);

  const standardTitle = standardTooltip(online, current.standard);
  const xStatusTitle = xStatusTooltip(online, current.xStatus);
  const shownXStatus = online ? current.xStatus : null;
  const shownRow = xStatusById(shownXStatus?.id);
  // The failure's text goes where the user looks: the open popup on top, else above the footer.
  const errorIn = error === null ? null : xStatusOpen ? 'xstatus' : standardOpen ? 'standard' : 'footer';

  return (
    <div className="status-picker" ref={root}>
      <button
        ref={standardButton}
        type="button"
        className="status-button"
        data-testid="own-status"
        title={standardTitle}
        aria-label={online ? standardTitle : 'Status: Offline'}
        aria-haspopup="dialog"
        aria-expanded={standardOpen}
        lang={online ? 'ru' : undefined}
        onClick={() => {
          setStandardOpen((open) => !open);
        }}
      >
        <img
          className="status-picture"
          src={online ? standardIconFor(current.standard?.id) : iconForShow('offline')}
          alt=""
          width={16}
          height={16}
        />
        {online && jid !== null ? (
          <span className="status-button__name" lang="en">
            {localPart(jid)}
          </span>
        ) : null}
      </button>
      <button
        ref={xStatusButton}
        type="button"
        className="status-button status-button--xstatus"
        data-testid="own-xstatus"
        title={xStatusTitle}
        aria-label={
          !online
            ? 'X-status: Offline'
            : xStatusTitle === 'X-статус'
              ? xStatusTitle
              : `X-статус: ${xStatusTitle}`
        }
        aria-haspopup="dialog"
        aria-expanded={xStatusOpen}
        lang={online ? 'ru' : undefined}
        onClick={() => {
          setXStatusOpen((open) => !open);
        }}
      >
        {shownRow ? (
          <img
            className="status-picture"
            src={shownXStatus?.iconUrl ?? ''}
            alt={shownXStatus?.caption.trim() || shownRow.label}
            width={20}
            height={20}
          />
        ) : null}
        {shownXStatus?.birthday ? (
          <img
            className="status-picture"
            src={birthdayIcon()}
            alt="Birthday balloon"
            title="Birthday Balloon"
            lang="en"
            width={16}
            height={16}
          />
        ) : null}
        {!shownRow && !shownXStatus?.birthday ? (
          <span className="status-button__unset" aria-hidden="true">
            ?
          </span>
        ) : null}
      </button>
      {errorIn === 'footer' && error !== null ? (
        <div className="status-picker__error">
          <StatusError text={error} />
        </div>
      ) : null}
      {standardOpen ? (
        <StandardStatusPopup
          current={current.standard}
          online={online}
          error={errorIn === 'standard' ? error : null}
          opener={standardButton}
          onChoose={(row) => {
            setStandardOpen(false);
            const change = chooseStandard(current, row);
            run(change, () => clientSetOwnPresence(change.presence));
          }}
          onClose={() => {
            setStandardOpen(false);
          }}
        />
      ) : null}
      {xStatusOpen ? (
        <XStatusPopup
          current={current.xStatus}
          online={online}
          error={errorIn === 'xstatus' ? error : null}
          opener={xStatusButton}
          onApply={(draft) => {
            setXStatusOpen(false);
            const change = applyXStatusDraft(current, draft);
            run(change, () => clientSetOwnPresence(change.presence));
          }}
          onClear={() => {
            setXStatusOpen(false);
            run(clearXStatus(current), () => clientClearOwnPresence());
          }}
          onClose={() => {
            setXStatusOpen(false);
          }}
        />
      ) : null}
    </div>
  );
}
