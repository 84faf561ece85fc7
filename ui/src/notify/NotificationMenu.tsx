import { useEffect, useRef, useState, type RefObject } from 'react';
import { useFocusTrap } from '../common/useFocusTrap';
import { useOutsidePress } from '../common/useOutsidePress';
import { useNotificationSettings, useNotificationSettingsStore } from './context';
import type { NotificationSettings } from './settings';
import { BADGES_LABEL, ENABLE, MENU_TITLE, PREVIEWS_LABEL } from './texts';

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

  // Closed from inside (Escape, Enable), focus went with the menu; after a click elsewhere it is where the
  // user put it.
  const onKeyDown = useFocusTrap(root, { restore: 'opener', opener: anchor });
  useOutsidePress([root, anchor], onClose);

  useEffect(() => {
    const onEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      // Taken here: the layout would otherwise close the open chat as well.
      event.preventDefault();
      anchor.current?.focus();
      closing.current();
    };
    document.addEventListener('keydown', onEscape);
    return () => {
      document.removeEventListener('keydown', onEscape);
    };
  }, [anchor]);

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
