import { useEffect, useState } from 'react';
import { errorText } from '../app/text';
import { bootSnapshot } from '../host/bridge';
import { settingsSet } from '../host/commands';
import { listen } from '../host/events';

/** A boolean interface setting as a switch: saved at once, and following a change made elsewhere. */
function SettingSwitch({
  settingKey,
  defaultOn,
  label,
  hint,
}: {
  settingKey: string;
  defaultOn: boolean;
  label: string;
  hint: string;
}) {
  const read = (value: unknown) => (typeof value === 'boolean' ? value : defaultOn);
  const [on, setOn] = useState(() => read(bootSnapshot()?.settings[settingKey]));
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(
    () =>
      listen('settings-changed', (payload) => {
        const change = payload as { key?: unknown; value?: unknown } | null;
        if (change?.key === settingKey) setOn(typeof change.value === 'boolean' ? change.value : defaultOn);
      }),
    [settingKey, defaultOn],
  );
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <span className="settings-row__label">{label}</span>
        <span className="settings-row__hint">{failure ?? hint}</span>
      </div>
      <div className="settings-row__control">
        <button
          type="button"
          role="switch"
          className="notify-switch"
          aria-checked={on}
          aria-label={label}
          onClick={() => {
            const next = !on;
            setOn(next);
            setFailure(null);
            settingsSet(settingKey, next).catch((error: unknown) => {
              setOn(!next);
              setFailure(`Not saved: ${errorText(error, 'no reason given')}`);
            });
          }}
        >
          <span className="notify-switch__knob" aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

/** Spelling in the composer and starting with the session. */
export function DesktopRows() {
  return (
    <>
      <SettingSwitch
        settingKey="veltra.spelling"
        defaultOn={true}
        label="Spelling"
        hint="Underline misspelt words in the message field and suggest corrections"
      />
      <SettingSwitch
        settingKey="veltra.startWithSession"
        defaultOn={false}
        label="Start with the session"
        hint="Start hidden in the tray when you sign in to the computer"
      />
    </>
  );
}
