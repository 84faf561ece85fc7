import { listenRaw } from './bridge';
import type { ClientEventMap } from './clientTypes';

/**
 * Events the host delivers to the page, by name, with their payloads: the host's own and the client
 * core's, forwarded under the names the core gives them.
 */
export interface HostEventMap extends ClientEventMap {
  /** A desktop notification was clicked; `jid` is its conversation's bare JID. */
  'notification-clicked': { jid: string };
  /** The desktop switched between its light and dark preference. */
  'desktop-theme-changed': { theme: 'light' | 'dark' };
  /** An interface setting was written (by any caller); `value` is what it holds now. */
  'settings-changed': { key: string; value: unknown };
}

export type HostEventName = keyof HostEventMap;

/** Subscribes to one host event; returns the function that ends the subscription. */
export function listen<E extends HostEventName>(
  event: E,
  callback: (payload: HostEventMap[E]) => void,
): () => void {
  return listenRaw(event, (payload) => {
    callback(payload as HostEventMap[E]);
  });
}
