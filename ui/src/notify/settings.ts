// The notification settings record. The host reads it natively (it raises the notifications and draws the
// badge); the page shows and changes it through the onboarding card and the bell menu.
import { bootSnapshot } from '../host/bridge';
import {
  notifPermissionGranted,
  notifRequestPermission,
  settingsGet,
  settingsSet,
  type JsonValue,
} from '../host/commands';

export const NOTIFICATION_SETTINGS_KEY = 'veltra.notifications';

export interface NotificationSettings {
  /** The last answer of the permission check. */
  notifGranted: boolean;
  /** "Badges (unread count)": notifications and the badge are shown only while it is on. */
  badgeEnabled: boolean;
  /** The user answered or dismissed the onboarding card. */
  onboarded: boolean;
  /** Notifications carry the sender and the text; off, they say only that a message arrived. */
  previews: boolean;
  /** The incoming-message chime sounds; off, messages arrive silently. */
  sound: boolean;
}

export const DEFAULT_NOTIFICATION_SETTINGS: Readonly<NotificationSettings> = {
  notifGranted: false,
  badgeEnabled: true,
  onboarded: false,
  previews: true,
  sound: true,
};

const FIELDS = Object.keys(DEFAULT_NOTIFICATION_SETTINGS) as (keyof NotificationSettings)[];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The settings in a stored value: each field that is missing or not a boolean takes its default. */
export function readNotificationSettings(value: unknown): NotificationSettings {
  const record = isRecord(value) ? value : {};
  const settings = { ...DEFAULT_NOTIFICATION_SETTINGS };
  for (const field of FIELDS) {
    const stored = record[field];
    if (typeof stored === 'boolean') settings[field] = stored;
  }
  return settings;
}

/**
 * The whole record to store: the current one with `changes` merged in. Fields this page does not know are
 * kept (a newer host may have written them); known fields that were malformed are written as read.
 */
export function mergeNotificationSettings(
  current: unknown,
  changes: Partial<NotificationSettings>,
): { [key: string]: JsonValue } {
  const kept = isRecord(current) ? (current as { [key: string]: JsonValue }) : {};
  return { ...kept, ...readNotificationSettings(current), ...changes };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The check: only a plain `true` from the host counts; a failure is a refusal. */
export async function checkPermission(): Promise<boolean> {
  try {
    // The host's answer crossed as JSON: anything but a plain true is no.
    const answer: unknown = await notifPermissionGranted();
    return answer === true;
  } catch (error) {
    console.warn(`[notify] permission check failed: ${errorText(error)}`);
    return false;
  }
}

/** The request: asks the host, and checks once more when that did not grant. */
export async function requestPermission(): Promise<boolean> {
  try {
    const answer: unknown = await notifRequestPermission();
    if (answer === true) return true;
  } catch (error) {
    console.warn(`[notify] permission request failed: ${errorText(error)}`);
  }
  return checkPermission();
}

/**
 * The settings as the page shows them, shared by the bell and the onboarding card. Writes run one after
 * another, each merged into the record as stored, so two quick switches never undo each other.
 */
export class NotificationSettingsStore {
  private state: NotificationSettings;
  private readonly listeners = new Set<() => void>();
  private writes: Promise<unknown> = Promise.resolve();
  private started: Promise<void> | null = null;
  private checking: Promise<boolean> | null = null;

  constructor(initial: unknown = bootSnapshot()?.settings[NOTIFICATION_SETTINGS_KEY]) {
    this.state = readNotificationSettings(initial);
  }

  readonly getState = (): NotificationSettings => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(next: NotificationSettings): void {
    if (FIELDS.every((field) => next[field] === this.state[field])) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  /** Reads the stored record again; an unreadable one leaves what is shown. */
  async load(): Promise<NotificationSettings> {
    // A change still on its way would otherwise be shown undone by the older stored record.
    await this.writes;
    try {
      this.set(readNotificationSettings(await settingsGet(NOTIFICATION_SETTINGS_KEY)));
    } catch (error) {
      console.warn(`[notify] settings not read: ${errorText(error)}`);
    }
    return this.state;
  }

  /**
   * Shows the change at once and stores it. Resolves true once stored; when storing fails the changed
   * fields go back to what they were, so the page never shows a setting the host does not have.
   */
  update(changes: Partial<NotificationSettings>): Promise<boolean> {
    const before = this.state;
    this.set({ ...before, ...changes });
    const write = this.writes.then(async () => {
      let current: unknown;
      try {
        current = await settingsGet(NOTIFICATION_SETTINGS_KEY);
      } catch {
        // Unreadable: the defaults, as the host would read it, with the page's view on top.
        current = { ...this.state };
      }
      try {
        await settingsSet(NOTIFICATION_SETTINGS_KEY, mergeNotificationSettings(current, changes));
        return true;
      } catch (error) {
        console.warn(`[notify] settings not saved: ${errorText(error)}`);
        const reverted = { ...this.state };
        for (const field of Object.keys(changes) as (keyof NotificationSettings)[]) {
          reverted[field] = before[field];
        }
        this.set(reverted);
        return false;
      }
    });
    this.writes = write;
    return write;
  }

  /** Asks the host whether notifications can be shown and stores the answer. */
  check(): Promise<boolean> {
    // The app root and the onboarding card both check as they mount: one question serves both.
    this.checking ??= (async () => {
      try {
        const granted = await checkPermission();
        await this.store(granted);
        return granted;
      } finally {
        this.checking = null;
      }
    })();
    return this.checking;
  }

  /** Asks the host for notifications and stores the answer. */
  async request(): Promise<boolean> {
    const granted = await requestPermission();
    await this.store(granted);
    return granted;
  }

  private async store(granted: boolean): Promise<void> {
    // Ask the record, not the page's copy: it may still be the snapshot from the page's load.
    const stored = await this.load();
    if (stored.notifGranted !== granted) await this.update({ notifGranted: granted });
  }

  /**
   * Once per store: the check, and for a user who already answered the card but has no notifications,
   * the request.
   */
  startUp(): Promise<void> {
    this.started ??= (async () => {
      const granted = await this.check();
      if (!granted && this.state.onboarded) await this.request();
    })();
    return this.started;
  }
}
