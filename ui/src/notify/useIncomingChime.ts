import { useEffect, useRef } from 'react';
import { listen } from '../host/events';
import { useClientStore } from '../store/react';
import { ChimePlayer, shouldChime } from './chime';

let pagePlayer: ChimePlayer | null = null;

/**
 * Sounds the chime for messages that arrive in a conversation other than `activeJid`. The notification
 * settings do not silence it: they are about desktop notifications and the badge.
 */
export function useIncomingChime(activeJid: string | null, player?: ChimePlayer): void {
  const store = useClientStore();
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
      if (!shouldChime(message, context)) return;
      lastChimeAt = now;
      chime.play();
    });
  }, [store, player]);
}
