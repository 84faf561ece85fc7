import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ClientState, ClientStore } from './clientStore';

export const ClientStoreContext = createContext<ClientStore | null>(null);

export function useClientStore(): ClientStore {
  const store = useContext(ClientStoreContext);
  if (!store) throw new Error('no client store: render inside ClientStoreContext');
  return store;
}

/** A value of the client state; the component re-renders when the selector's result changes. */
export function useClientState<T>(selector: (state: ClientState) => T): T {
  const store = useClientStore();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}
