import { useEffect, useState } from 'react';
import { bootSnapshot } from '../../host/bridge';
import { listen } from '../../host/events';

export const SPELLING_SETTING_KEY = 'veltra.spelling';

/** On unless "veltra.spelling" is false. */
export function spellingOn(value: unknown): boolean {
  return value !== false;
}

/**
 * Whether the composer is spell-checked: the host's checker follows the setting too, but a field marked
 * before it was turned off would keep its marks and suggestions.
 */
export function useSpelling(): boolean {
  const [on, setOn] = useState(() => spellingOn(bootSnapshot()?.settings[SPELLING_SETTING_KEY]));
  useEffect(
    () =>
      listen('settings-changed', (payload) => {
        const change = payload as { key?: unknown; value?: unknown } | null;
        if (change?.key === SPELLING_SETTING_KEY) setOn(spellingOn(change.value));
      }),
    [],
  );
  return on;
}
