import { useCallback, useEffect, useState } from 'react';
import { bootSnapshot } from './host/bridge';
import { settingsSet } from './host/commands';
import { listen } from './host/events';

export type Theme = 'dark' | 'light';

/** What the user chose under "veltra.theme": a theme, or the desktop's ("system", also when unset). */
export type ThemeChoice = Theme | 'system';

export const THEME_SETTING_KEY = 'veltra.theme';

export function themeChoiceOf(value: unknown): ThemeChoice {
  return value === 'light' || value === 'dark' ? value : 'system';
}

/** The desktop's preference as the host handed it over at load; dark without a host. */
function bootDesktopTheme(): Theme {
  const boot = bootSnapshot();
  if (!boot) return 'dark';
  return boot.desktopTheme === 'light' ? 'light' : 'dark';
}

export function effectiveTheme(choice: ThemeChoice, desktop: Theme): Theme {
  return choice === 'system' ? desktop : choice;
}

/** The theme to show at load: the stored choice, or the desktop's when there is none. */
export function storedTheme(): Theme {
  return effectiveTheme(themeChoiceOf(bootSnapshot()?.settings[THEME_SETTING_KEY]), bootDesktopTheme());
}

export function applyTheme(theme: Theme, doc: Document = document): void {
  doc.body.classList.remove(theme === 'dark' ? 'light' : 'dark');
  doc.body.classList.add(theme);
  doc.documentElement.style.colorScheme = theme;
}

function isTheme(value: unknown): value is Theme {
  return value === 'light' || value === 'dark';
}

/**
 * The theme shown, following the desktop live while the choice is "system"; a change of
 * "veltra.theme" from anywhere (the Settings section, another call) applies at once. `choose` stores
 * a choice and shows it.
 */
export function useTheme(onSaveFailed: (error: unknown) => void) {
  const [choice, setChoice] = useState<ThemeChoice>(() =>
    themeChoiceOf(bootSnapshot()?.settings[THEME_SETTING_KEY]),
  );
  const [desktop, setDesktop] = useState<Theme>(bootDesktopTheme);

  useEffect(() => {
    // Payloads come from native code: checked, not trusted.
    const stopDesktop = listen('desktop-theme-changed', (payload) => {
      const theme = (payload as { theme?: unknown } | null)?.theme;
      if (isTheme(theme)) setDesktop(theme);
    });
    const stopSettings = listen('settings-changed', (payload) => {
      const change = payload as { key?: unknown; value?: unknown } | null;
      if (change?.key === THEME_SETTING_KEY) setChoice(themeChoiceOf(change.value));
    });
    return () => {
      stopDesktop();
      stopSettings();
    };
  }, []);

  const theme = effectiveTheme(choice, desktop);
  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const choose = useCallback(
    (next: ThemeChoice) => {
      setChoice(next);
      settingsSet(THEME_SETTING_KEY, next).catch(onSaveFailed);
    },
    [onSaveFailed],
  );
  return { theme, choice, choose };
}
