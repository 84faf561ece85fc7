import { Bell, BellOff } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import { useNotificationSettings, useNotificationSettingsStore } from './context';
import { NotificationMenu } from './NotificationMenu';
import { BELL_LABEL } from './texts';
import './notify.css';

/** The top bar's bell: its look tells whether notifications work; a press opens their menu. */
export function NotificationBell() {
  const store = useNotificationSettingsStore();
  const { notifGranted } = useNotificationSettings();
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const button = useRef<HTMLButtonElement>(null);

  const press = async () => {
    if (open) {
      setOpen(false);
      return;
    }
    if (asking) return;
    setAsking(true);
    try {
      let settings = await store.load();
      if (!settings.notifGranted) {
        await store.request();
        settings = await store.load();
      }
      // Without notifications the menu would offer switches that change nothing.
      if (settings.notifGranted) setOpen(true);
    } finally {
      setAsking(false);
    }
  };

  const close = useCallback(() => {
    setOpen(false);
  }, []);

  return (
    <div className="notify-bell">
      <button
        ref={button}
        type="button"
        className={notifGranted ? 'icon-button' : 'icon-button notify-bell__off'}
        aria-label={BELL_LABEL}
        title={BELL_LABEL}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-busy={asking}
        onClick={() => {
          void press();
        }}
      >
        {notifGranted ? <Bell size={16} aria-hidden="true" /> : <BellOff size={16} aria-hidden="true" />}
      </button>
      {open ? <NotificationMenu anchor={button} onClose={close} /> : null}
    </div>
  );
}
