import { useEffect, useState, type ReactNode } from 'react';
import { errorText, localPart } from '../app/text';
import { groupedFingerprint } from '../chat/fingerprint';
import {
  clientClearMediaCache,
  clientFingerprints,
  clientStorageUsage,
  settingsGet,
  settingsSet,
} from '../host/commands';
import { listen } from '../host/events';
import { bootSnapshot } from '../host/bridge';
import { useNotificationSettings, useNotificationSettingsStore } from '../notify/context';
import { useClientState } from '../store/react';
import { THEME_SETTING_KEY, themeChoiceOf, type ThemeChoice } from '../theme';
import { UpdateCheckButton } from '../update/UpdateCheckButton';
import { formatBytes, settingsGroupId, type SettingsGroupTitle } from './settingsText';
import './settings.css';
import { DesktopRows } from './DesktopRows';
import { ChangePasswordControl, NewRecoveryCodeControl } from './AccountDialogs';

export interface SettingsBodyProps {
  /** The application version; undefined while asking. */
  version: string | undefined;
  updateCheck: boolean;
  onSignOut: () => void;
}

/** One row: a label, what it is about, and its control. A new setting is one more row in a group below. */
function Row({ label, hint, children }: { label: string; hint?: string | undefined; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <span className="settings-row__label">{label}</span>
        {hint !== undefined ? <span className="settings-row__hint">{hint}</span> : null}
      </div>
      {children !== undefined ? <div className="settings-row__control">{children}</div> : null}
    </div>
  );
}

function NotificationSwitch({
  field,
  label,
  hint,
}: {
  field: 'previews' | 'badgeEnabled' | 'sound';
  label: string;
  hint: string;
}) {
  const store = useNotificationSettingsStore();
  const on = useNotificationSettings()[field];
  return (
    <Row label={label} hint={hint}>
      <button
        type="button"
        role="switch"
        className="notify-switch"
        aria-checked={on}
        aria-label={label}
        onClick={() => {
          void store.update({ [field]: !on });
        }}
      >
        <span className="notify-switch__knob" aria-hidden="true" />
      </button>
    </Row>
  );
}

function useThemeChoice(): ThemeChoice {
  const [choice, setChoice] = useState<ThemeChoice>(() =>
    themeChoiceOf(bootSnapshot()?.settings[THEME_SETTING_KEY]),
  );
  useEffect(() => {
    let live = true;
    // The boot snapshot is as old as the page: the stored choice may have changed since.
    settingsGet(THEME_SETTING_KEY).then(
      (value) => {
        if (live) setChoice(themeChoiceOf(value));
      },
      () => undefined,
    );
    const stop = listen('settings-changed', (payload) => {
      const change = payload as { key?: unknown; value?: unknown } | null;
      if (change?.key === THEME_SETTING_KEY) setChoice(themeChoiceOf(change.value));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return choice;
}

const THEMES: [ThemeChoice, string][] = [
  ['light', 'Light'],
  ['dark', 'Dark'],
  ['system', 'Follow the system'],
];

function ThemeRow() {
  const choice = useThemeChoice();
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <Row label="Theme" hint={failure ?? undefined}>
      <div className="settings-choice" role="radiogroup" aria-label="Theme">
        {THEMES.map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={choice === value}
            className={
              choice === value
                ? 'settings-choice__option settings-choice__option--on'
                : 'settings-choice__option'
            }
            onClick={() => {
              setFailure(null);
              // The shell applies the change it hears back as "settings-changed".
              settingsSet(THEME_SETTING_KEY, value).catch((error: unknown) => {
                setFailure(`Not saved: ${errorText(error, 'no reason given')}`);
              });
            }}
          >
            {label}
          </button>
        ))}
      </div>
    </Row>
  );
}

function OwnFingerprint() {
  const [fingerprint, setFingerprint] = useState<string | null | undefined>(undefined);
  const keyFingerprint = useClientState((state) => state.key.fingerprint);
  useEffect(() => {
    let live = true;
    clientFingerprints(null).then(
      (prints) => {
        if (live) setFingerprint(prints.own);
      },
      () => {
        if (live) setFingerprint(null);
      },
    );
    return () => {
      live = false;
    };
  }, [keyFingerprint]);
  return (
    <Row label="Your key" hint="Others compare this with what their app shows for you.">
      <span className="settings-fingerprint" data-testid="own-fingerprint">
        {fingerprint === undefined
          ? '…'
          : fingerprint === null
            ? 'No key yet'
            : groupedFingerprint(fingerprint)}
      </span>
    </Row>
  );
}

function StorageRows() {
  const [usage, setUsage] = useState<{ databaseBytes: number; mediaCacheBytes: number } | null>(null);
  const [round, setRound] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    clientStorageUsage().then(
      (next) => {
        if (live) setUsage(next);
      },
      (error: unknown) => {
        if (live) setFailure(errorText(error, 'not available'));
      },
    );
    return () => {
      live = false;
    };
  }, [round]);
  return (
    <>
      <Row label="Messages and keys" hint="The local database on this device">
        <span className="settings-value">{usage === null ? '…' : formatBytes(usage.databaseBytes)}</span>
      </Row>
      <Row
        label="Media cache"
        hint={failure ?? 'Pictures and files fetched for display; fetched again when needed'}
      >
        <span className="settings-value">{usage === null ? '…' : formatBytes(usage.mediaCacheBytes)}</span>
        <button
          type="button"
          className="text-button"
          disabled={usage === null || usage.mediaCacheBytes === 0}
          onClick={() => {
            clientClearMediaCache().then(
              () => {
                setRound((value) => value + 1);
              },
              (error: unknown) => {
                setFailure(errorText(error, 'not cleared'));
              },
            );
          }}
        >
          Clear
        </button>
      </Row>
    </>
  );
}

function Group({ title, children }: { title: SettingsGroupTitle; children: ReactNode }) {
  return (
    <section className="settings-group" aria-label={title} id={settingsGroupId(title)} tabIndex={-1}>
      <h3 className="settings-group__title">{title}</h3>
      {children}
    </section>
  );
}

/** The Settings section. Each control saves at once. */
export function SettingsBody({ version, updateCheck, onSignOut }: SettingsBodyProps) {
  const jid = useClientState((state) => state.jid);
  const keyReady = useClientState((state) => state.key.state === 'ready');
  const online = useClientState((state) => state.status === 'online');
  const [passwordNote, setPasswordNote] = useState<string | null>(null);
  return (
    <div className="settings-body">
      <Group title="Notifications">
        <NotificationSwitch
          field="previews"
          label="Message previews"
          hint="Notifications show the sender and the text"
        />
        <NotificationSwitch field="sound" label="Sound" hint="A short tone when a message arrives" />
        <NotificationSwitch
          field="badgeEnabled"
          label="Badges"
          hint="Unread count on the window and the tray"
        />
      </Group>
      <Group title="Appearance">
        <ThemeRow />
      </Group>
      <Group title="Desktop">
        <DesktopRows />
      </Group>
      <Group title="Account">
        <Row label="User name" hint={jid ?? undefined}>
          <span className="settings-value">{jid !== null ? localPart(jid) : '…'}</span>
        </Row>
        <Row
          label="Password"
          hint={
            passwordNote ??
            (online ? 'Changes it on the server and on your encryption key' : 'Sign in to change it')
          }
        >
          {online ? <ChangePasswordControl onNote={setPasswordNote} /> : null}
        </Row>
        <Row label="Sign out" hint="Your history and key stay on this device">
          <button type="button" className="text-button" onClick={onSignOut}>
            Sign out
          </button>
        </Row>
      </Group>
      <Group title="Encryption">
        <OwnFingerprint />
        <Row
          label="Key backup"
          hint="Your secret key is stored on the server locked with your recovery code and your password: either one restores it on a new device. The server cannot read your messages."
        />
        <Row
          label="Recovery code"
          hint="Opens your key backup on a new device, even without your password. A new code replaces the old one and is shown once"
        >
          <NewRecoveryCodeControl disabled={!keyReady || !online} />
        </Row>
      </Group>
      <Group title="Storage">
        <StorageRows />
      </Group>
      <Group title="About">
        <Row label="Version" hint="Veltra for the desktop">
          <span className="settings-value">{version ?? '…'}</span>
          {updateCheck ? <UpdateCheckButton /> : null}
        </Row>
        <Row
          label="Licence"
          hint="Proprietary software. Built with open-source libraries under their own licences."
        />
      </Group>
    </div>
  );
}
