import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptHost, type Answer } from '../app/testHost';
import {
  DEFAULT_NOTIFICATION_SETTINGS,
  NOTIFICATION_SETTINGS_KEY,
  NotificationSettingsStore,
  checkPermission,
  mergeNotificationSettings,
  readNotificationSettings,
  requestPermission,
} from './settings';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  delete window.veltra;
  vi.restoreAllMocks();
});

const fail =
  (text: string): Answer =>
  () => {
    throw new Error(text);
  };

/** A host whose settings store holds one record, read and written as the real one is. */
function settingsHost(initial: unknown, extra: Parameters<typeof scriptHost>[0] = {}) {
  const held = { value: initial };
  const host = scriptHost({
    settings_get: (args) => (args?.key === NOTIFICATION_SETTINGS_KEY ? held.value : null),
    settings_set: (args) => {
      held.value = args?.value;
      return null;
    },
    ...extra,
  });
  return { host, held };
}

describe('reading the record', () => {
  it.each<[string, unknown, Partial<typeof DEFAULT_NOTIFICATION_SETTINGS>]>([
    ['nothing stored', null, {}],
    ['not an object', 'yes', {}],
    ['an array', [true, false], {}],
    ['an empty object', {}, {}],
    [
      'every field set',
      { notifGranted: true, badgeEnabled: false, onboarded: true, previews: false, sound: true },
      { notifGranted: true, badgeEnabled: false, onboarded: true, previews: false, sound: true },
    ],
    ['notifGranted as a string', { notifGranted: 'true', onboarded: true }, { onboarded: true }],
    ['badgeEnabled as a number', { badgeEnabled: 0, previews: false }, { previews: false }],
    ['onboarded as null', { onboarded: null, notifGranted: true }, { notifGranted: true }],
    ['previews as an object', { previews: { on: false }, badgeEnabled: false }, { badgeEnabled: false }],
  ])('%s', (_what, stored, differences) => {
    expect(readNotificationSettings(stored)).toEqual({ ...DEFAULT_NOTIFICATION_SETTINGS, ...differences });
  });
});

describe('merging a change into the record', () => {
  it.each<[string, unknown, object, object]>([
    [
      'nothing stored: the defaults and the change',
      undefined,
      { onboarded: true },
      { notifGranted: false, badgeEnabled: true, onboarded: true, previews: true, sound: true },
    ],
    [
      'other fields stay as stored',
      { notifGranted: true, badgeEnabled: false, onboarded: true, previews: true, sound: true },
      { previews: false },
      { notifGranted: true, badgeEnabled: false, onboarded: true, previews: false, sound: true },
    ],
    [
      'a malformed field is written as read',
      { badgeEnabled: 'no', onboarded: true },
      { notifGranted: true },
      { notifGranted: true, badgeEnabled: true, onboarded: true, previews: true, sound: true },
    ],
    [
      'a field this page does not know is kept',
      { quietHours: 'night', onboarded: true },
      { badgeEnabled: false },
      {
        quietHours: 'night',
        notifGranted: false,
        badgeEnabled: false,
        onboarded: true,
        previews: true,
        sound: true,
      },
    ],
  ])('%s', (_what, current, changes, written) => {
    expect(mergeNotificationSettings(current, changes)).toEqual(written);
  });
});

describe('asking the host about notifications', () => {
  it.each<[string, Answer, Answer, boolean, boolean]>([
    ['both grant', () => true, () => true, true, true],
    ['both refuse', () => false, () => false, false, false],
    ['the check fails', fail('unknown command'), () => false, false, false],
    ['the request fails, the check then grants', () => true, fail('no bus'), true, true],
    ['the request refuses, the check then grants', () => true, () => false, true, true],
    ['both fail', fail('no bus'), fail('no bus'), false, false],
    ['a non-boolean answer', () => 'yes', () => 1, false, false],
  ])('%s', async (_what, granted, request, checked, requested) => {
    scriptHost({ notif_permission_granted: granted, notif_request_permission: request });
    await expect(checkPermission()).resolves.toBe(checked);
    await expect(requestPermission()).resolves.toBe(requested);
  });

  it('asks the check after a request only when the request did not grant', async () => {
    const host = scriptHost({ notif_request_permission: () => true });
    await requestPermission();
    expect(host.commands()).toEqual(['notif_request_permission']);
  });

  it.each<[string, Answer, unknown, boolean]>([
    ['a grant is stored', () => true, { notifGranted: false, onboarded: true }, true],
    ['a refusal is stored', () => false, { notifGranted: true, onboarded: true }, false],
    ['a failure is stored as a refusal', fail('gone'), { notifGranted: true, onboarded: true }, false],
  ])('%s', async (_what, answer, stored, granted) => {
    const { held } = settingsHost(stored, { notif_permission_granted: answer });
    const store = new NotificationSettingsStore(stored);
    await expect(store.check()).resolves.toBe(granted);
    expect(store.getState().notifGranted).toBe(granted);
    expect(held.value).toEqual({ ...DEFAULT_NOTIFICATION_SETTINGS, onboarded: true, notifGranted: granted });
  });

  it('does not write the record when the answer is the one stored', async () => {
    const { host } = settingsHost({ notifGranted: true }, { notif_permission_granted: () => true });
    await new NotificationSettingsStore().check();
    expect(host.callsOf('settings_set')).toEqual([]);
  });
});

describe('start-up', () => {
  it.each<[string, unknown, Answer, string[]]>([
    ['granted: the check only', { onboarded: true }, () => true, ['notif_permission_granted']],
    ['not asked yet: the check only', { onboarded: false }, () => false, ['notif_permission_granted']],
    [
      'answered before but not granted: the request once',
      { onboarded: true },
      () => false,
      ['notif_permission_granted', 'notif_request_permission', 'notif_permission_granted'],
    ],
  ])('%s', async (_what, stored, granted, asked) => {
    const { host } = settingsHost(stored, { notif_permission_granted: granted });
    const store = new NotificationSettingsStore(stored);
    await store.startUp();
    await store.startUp();
    expect(host.commands().filter((command) => command.startsWith('notif_'))).toEqual(asked);
  });
});

describe('changing a setting', () => {
  it('shows the change at once and writes the whole merged record', async () => {
    const { held } = settingsHost({ notifGranted: true, onboarded: true });
    const store = new NotificationSettingsStore({ notifGranted: true, onboarded: true });
    const saved = store.update({ badgeEnabled: false });
    expect(store.getState().badgeEnabled).toBe(false);
    await expect(saved).resolves.toBe(true);
    expect(held.value).toEqual({
      notifGranted: true,
      badgeEnabled: false,
      onboarded: true,
      previews: true,
      sound: true,
    });
  });

  it('keeps both of two quick changes', async () => {
    const { held } = settingsHost({});
    const store = new NotificationSettingsStore({});
    await Promise.all([store.update({ badgeEnabled: false }), store.update({ previews: false })]);
    expect(held.value).toMatchObject({ badgeEnabled: false, previews: false });
  });

  it('goes back when the record cannot be written', async () => {
    settingsHost({}, { settings_set: fail('disk full') });
    const store = new NotificationSettingsStore({});
    const listener = vi.fn();
    store.subscribe(listener);
    await expect(store.update({ previews: false })).resolves.toBe(false);
    expect(store.getState().previews).toBe(true);
    expect(listener).toHaveBeenCalledTimes(2);
    expect(console.warn).toHaveBeenCalledWith('[notify] settings not saved: disk full');
  });

  it('writes over an unreadable record with what the page shows', async () => {
    const { host } = settingsHost({});
    host.answers.settings_get = fail('corrupt');
    const store = new NotificationSettingsStore({ onboarded: true });
    await store.update({ previews: false });
    expect(host.callsOf('settings_set')).toEqual([
      {
        key: NOTIFICATION_SETTINGS_KEY,
        value: { notifGranted: false, badgeEnabled: true, onboarded: true, previews: false, sound: true },
      },
    ]);
  });

  it('a re-read waits for a change still being written', async () => {
    const { host, held } = settingsHost({});
    const write = deferred<null>();
    host.answers.settings_set = (args) => {
      held.value = args?.value;
      return write.promise;
    };
    const store = new NotificationSettingsStore({});
    void store.update({ badgeEnabled: false });
    const reread = store.load();
    expect(store.getState().badgeEnabled).toBe(false);
    write.resolve(null);
    await expect(reread).resolves.toMatchObject({ badgeEnabled: false });
  });
});

describe('checks that overlap', () => {
  it('ask the host once', async () => {
    const { host } = settingsHost({}, { notif_permission_granted: () => true });
    const store = new NotificationSettingsStore({});
    await Promise.all([store.check(), store.check()]);
    expect(host.callsOf('notif_permission_granted')).toHaveLength(1);
    await store.check();
    expect(host.callsOf('notif_permission_granted')).toHaveLength(2);
  });
});
