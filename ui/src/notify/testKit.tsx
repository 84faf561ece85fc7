// A settings host and a fresh settings store for the card's and the bell's tests.
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { scriptHost, type Answer, type ScriptedHost } from '../app/testHost';
import { NotificationSettingsContext } from './context';
import { NOTIFICATION_SETTINGS_KEY, NotificationSettingsStore } from './settings';

export interface NotifyHost extends ScriptedHost {
  /** The record as the host holds it. */
  record: () => unknown;
}

export function notifyHost(
  stored: unknown,
  permission: { granted?: Answer; request?: Answer } = {},
): NotifyHost {
  let record = stored;
  const host = scriptHost({
    settings_get: (args) => (args?.key === NOTIFICATION_SETTINGS_KEY ? record : null),
    settings_set: (args) => {
      record = args?.value;
      return null;
    },
    notif_permission_granted: permission.granted ?? (() => false),
    notif_request_permission: permission.request ?? (() => false),
  });
  return { ...host, record: () => record };
}

/** Renders `ui` over a store that starts from `stored`, as the page would from its boot snapshot. */
export function renderWithSettings(ui: ReactNode, stored: unknown) {
  const store = new NotificationSettingsStore(stored);
  const view = render(<NotificationSettingsContext value={store}>{ui}</NotificationSettingsContext>);
  return { store, ...view };
}
