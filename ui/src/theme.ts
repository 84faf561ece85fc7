import { bootSnapshot } from './host/bridge';

export type Theme = 'dark' | 'light';

export const THEME_SETTING_KEY = 'veltra.theme';

/** The theme saved in the settings store as the host handed it over at load; dark when unset or unknown. */
export function storedTheme(): Theme {
  return bootSnapshot()?.settings[THEME_SETTING_KEY] === 'light' ? 'light' : 'dark';
}

export function applyTheme(theme: Theme, doc: Document = document): void {
  doc.body.classList.remove(theme === 'dark' ? 'light' : 'dark');
  doc.body.classList.add(theme);
  doc.documentElement.style.colorScheme = theme;
}
