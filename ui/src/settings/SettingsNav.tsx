import { useState } from 'react';
import { SETTINGS_GROUPS, settingsGroupId, type SettingsGroupTitle } from './settingsText';

/** The Settings section's list column: its groups; choosing one brings it into view in the main pane. */
export function SettingsNav() {
  const [current, setCurrent] = useState<SettingsGroupTitle>(SETTINGS_GROUPS[0]);
  return (
    <nav className="settings-nav" aria-label="Settings groups">
      <ul>
        {SETTINGS_GROUPS.map((title) => (
          <li key={title}>
            <button
              type="button"
              className="settings-nav__item"
              aria-current={current === title ? 'true' : undefined}
              onClick={() => {
                setCurrent(title);
                const group = document.getElementById(settingsGroupId(title));
                if (group !== null && 'scrollIntoView' in group) group.scrollIntoView({ block: 'start' });
                group?.focus({ preventScroll: true });
              }}
            >
              {title}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
