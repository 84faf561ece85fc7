import { useEffect, useRef, useState } from 'react';
import { useNotificationSettingsStore } from './context';
import { CARD_TEXT, CARD_TITLE, ENABLE_NOTIFICATIONS, ENABLED, NOT_NOW, REQUESTING } from './texts';
import './notify.css';

/** How long "Enabled" stays in view before the card goes. */
export const ENABLED_SHOWN_MS = 900;

type Phase = 'checking' | 'shown' | 'requesting' | 'enabled' | 'hidden';

/**
 * The card that offers notifications, bottom right. It decides once, at its mount: it shows only when
 * the user has neither answered it before nor has notifications already.
 */
export function OnboardingCard() {
  const store = useNotificationSettingsStore();
  const [phase, setPhase] = useState<Phase>('checking');
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void store.check().then(() => {
      if (!live.current) return;
      const { onboarded, notifGranted } = store.getState();
      setPhase(!onboarded && !notifGranted ? 'shown' : 'hidden');
    });
    return () => {
      live.current = false;
    };
  }, [store]);

  useEffect(() => {
    if (phase !== 'enabled') return;
    const timer = setTimeout(() => {
      setPhase('hidden');
    }, ENABLED_SHOWN_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [phase]);

  if (phase === 'checking' || phase === 'hidden') return null;

  const dismiss = () => {
    setPhase('hidden');
    void store.update({ onboarded: true });
  };

  const enable = async () => {
    setPhase('requesting');
    const granted = await store.request();
    await store.update({ onboarded: true });
    if (live.current) setPhase(granted ? 'enabled' : 'hidden');
  };

  const busy = phase !== 'shown';
  return (
    <aside className="notify-card" aria-labelledby="notify-card-title">
      <button
        type="button"
        className="notify-card__close"
        aria-label={NOT_NOW}
        title={NOT_NOW}
        disabled={busy}
        onClick={dismiss}
      >
        <span aria-hidden="true">✕</span>
      </button>
      <h2 id="notify-card-title" className="notify-card__title">
        {CARD_TITLE}
      </h2>
      <p className="notify-card__text">{CARD_TEXT}</p>
      <div className="notify-card__actions">
        <button type="button" className="button" disabled={busy} onClick={dismiss}>
          {NOT_NOW}
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={busy}
          onClick={() => {
            void enable();
          }}
        >
          {phase === 'requesting' ? REQUESTING : phase === 'enabled' ? ENABLED : ENABLE_NOTIFICATIONS}
        </button>
      </div>
    </aside>
  );
}
