import { useEffect, useRef } from 'react';
import { listen } from '../host/events';
import { useClientStore } from '../store/react';
import { ChimePlayer, shouldChime } from './chime';
import { useNotificationSettingsStore } from './context';

let pagePlayer: ChimePlayer | null = null;

/**
 * Sounds the chime for messages that arrive in a conversation other than `activeJid`, unless the user
 * turned the sound off in the notification settings.
 */
export function useIncomingChime(activeJid: string | null, player?: ChimePlayer): void {
  const store = useClientStore();
  const settings = useNotificationSettingsStore();
  const active = useRef(activeJid);
  useEffect(() => {
    active.current = activeJid;
  }, [activeJid]);

  useEffect(() => {
    let lastChimeAt: number | null = null;
    const chime = player ?? (pagePlayer ??= new ChimePlayer());
    return listen('message', (message) => {
      const now = Date.now();
      const context = { ownJid: store.getState().jid, activeJid: active.current, now, lastChimeAt };
      if (!settings.getState().sound || !shouldChime(message, context)) return;
      lastChimeAt = now;
      chime.play();
    });
  }, [store, settings, player]);
}
