import { createContext, useContext, useSyncExternalStore } from 'react';
import { NotificationSettingsStore, type NotificationSettings } from './settings';

export const NotificationSettingsContext = createContext<NotificationSettingsStore | null>(null);

let pageStore: NotificationSettingsStore | null = null;

/** The app root's store; outside one (a part rendered on its own), one shared by the whole page. */
export function useNotificationSettingsStore(): NotificationSettingsStore {
  const given = useContext(NotificationSettingsContext);
  if (given) return given;
  pageStore ??= new NotificationSettingsStore();
  return pageStore;
}

export function useNotificationSettings(): NotificationSettings {
  const store = useNotificationSettingsStore();
  return useSyncExternalStore(store.subscribe, store.getState);
}
