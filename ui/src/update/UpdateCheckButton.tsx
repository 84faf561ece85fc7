import { RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { runManualCheck } from './manualCheck';
import { useUpdateStore } from './updateStore';
import { CHECK_FAILED, CHECK_FOR_UPDATES, CHECK_FOUND, CHECK_NONE } from './texts';
import './update.css';

/** How long the answer of a check stays on the button before the icon comes back. */
export const CHECK_RESULT_SHOWN_MS = 3000;

type Shown = { kind: 'idle' } | { kind: 'checking' } | { kind: 'answer'; text: string; title: string };

/** The small button beside the version label that checks for an update on demand. */
export function UpdateCheckButton() {
  const store = useUpdateStore();
  const [shown, setShown] = useState<Shown>({ kind: 'idle' });
  const running = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (shown.kind !== 'answer') return;
    const timer = setTimeout(() => {
      setShown({ kind: 'idle' });
    }, CHECK_RESULT_SHOWN_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [shown]);

  const check = async () => {
    // A ref, not the state: a double click lands before the re-render.
    if (running.current) return;
    running.current = true;
    setShown({ kind: 'checking' });
    const result = await runManualCheck();
    running.current = false;
    // The banner offers it even when this button has gone meanwhile.
    if (result.outcome === 'update') store.reportManualFind(result.update);
    if (!live.current) return;
    switch (result.outcome) {
      case 'update':
        setShown({ kind: 'answer', text: CHECK_FOUND, title: CHECK_FOR_UPDATES });
        break;
      case 'none':
        setShown({ kind: 'answer', text: CHECK_NONE, title: CHECK_FOR_UPDATES });
        break;
      case 'failed':
        setShown({ kind: 'answer', text: CHECK_FAILED, title: result.error });
        break;
    }
  };

  const checking = shown.kind === 'checking';
  const answer = shown.kind === 'answer' ? shown : null;
  return (
    <span className="update-check" aria-live="polite">
      <button
        type="button"
        className={
          checking
            ? 'icon-button update-check__button update-check--checking'
            : 'icon-button update-check__button'
        }
        aria-label={CHECK_FOR_UPDATES}
        title={answer?.title ?? CHECK_FOR_UPDATES}
        aria-busy={checking}
        onClick={() => {
          void check();
        }}
      >
        <RefreshCw size={13} aria-hidden="true" />
      </button>
      {answer !== null ? (
        <span
          className={
            answer.text === CHECK_FAILED
              ? 'update-check__answer update-check__answer--failed'
              : 'update-check__answer'
          }
          data-testid="update-check-answer"
        >
          {answer.text}
        </span>
      ) : null}
    </span>
  );
}
