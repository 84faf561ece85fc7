import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useNotificationSettings, useNotificationSettingsStore } from './context';
import type { NotificationSettings } from './settings';
import { BADGES_LABEL, ENABLE, MENU_TITLE, PREVIEWS_LABEL } from './texts';

const TABBABLE = 'button:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface NotificationMenuProps {
  /** The bell: a press on it is its own toggle, not a click outside; focus goes back to it. */
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
}

function Switch({
  label,
  field,
  settings,
}: {
  label: string;
  field: 'badgeEnabled' | 'previews';
  settings: NotificationSettings;
}) {
  const store = useNotificationSettingsStore();
  const id = `notify-switch-${field}`;
  const on = settings[field];
  return (
    <div className="notify-menu__row">
      <span id={id}>{label}</span>
      <button
        type="button"
        role="switch"
        className="notify-switch"
        aria-checked={on}
        aria-labelledby={id}
        onClick={() => {
          void store.update({ [field]: !on });
        }}
      >
        <span className="notify-switch__knob" aria-hidden="true" />
      </button>
    </div>
  );
}

/** The bell's menu: the state of notifications and their switches. */
export function NotificationMenu({ anchor, onClose }: NotificationMenuProps) {
  const store = useNotificationSettingsStore();
  const settings = useNotificationSettings();
  const [requesting, setRequesting] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const closing = useRef(onClose);
  useEffect(() => {
    closing.current = onClose;
  }, [onClose]);

  useEffect(() => {
    root.current?.querySelector<HTMLElement>(TABBABLE)?.focus();
    const bell = anchor.current;
    return () => {
      // Closed from inside (Escape, Enable), focus went with the menu; after a click elsewhere it is
      // where the user put it.
      const active = document.activeElement;
      if (active === null || active === document.body || !active.isConnected) bell?.focus();
    };
  }, [anchor]);

  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (root.current?.contains(target) || anchor.current?.contains(target)) return;
      closing.current();
    };
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      // Taken here: the layout would otherwise close the open chat as well.
      event.preventDefault();
      anchor.current?.focus();
      closing.current();
    };
    document.addEventListener('pointerdown', onPointerDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [anchor]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || !root.current) return;
    const items = [...root.current.querySelectorAll<HTMLElement>(TABBABLE)];
    const first = items[0];
    const last = items[items.length - 1];
    if (!first || !last) return;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const enable = async () => {
    setRequesting(true);
    const granted = await store.request();
    setRequesting(false);
    if (granted) {
      anchor.current?.focus();
      closing.current();
    }
  };

  const granted = settings.notifGranted;
  return (
    <div
      ref={root}
      className="notify-menu"
      role="dialog"
      aria-labelledby="notify-menu-title"
      onKeyDown={onKeyDown}
    >
      <div className="notify-menu__header">
        <h2 id="notify-menu-title" className="notify-menu__title">
          {MENU_TITLE}
        </h2>
        <span className={granted ? 'notify-chip notify-chip--granted' : 'notify-chip'}>
          {granted ? 'granted' : 'off'}
        </span>
      </div>
      <Switch label={BADGES_LABEL} field="badgeEnabled" settings={settings} />
      <Switch label={PREVIEWS_LABEL} field="previews" settings={settings} />
      {granted ? null : (
        <button
          type="button"
          className="button button--primary notify-menu__enable"
          disabled={requesting}
          onClick={() => {
            void enable();
          }}
        >
          {ENABLE}
        </button>
      )}
    </div>
  );
}
