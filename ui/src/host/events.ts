import { listenRaw } from './bridge';

/**
 * Events the host delivers to the page, by name, with their payloads. The client core's events join
 * this table as the core's commands arrive.
 */
export interface HostEventMap {
  /** A desktop notification was clicked; `jid` is the one given to notif_send. */
  'notification-clicked': { jid: string };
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
