import { listenRaw } from './bridge';
import type { HostEventMap } from './contract.generated';

/**
 * Events the host delivers to the page, by name, with their payloads: the host's own and the client
 * core's, forwarded under the names the core gives them (generated from the host's event table).
 */
export type { HostEventMap } from './contract.generated';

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
