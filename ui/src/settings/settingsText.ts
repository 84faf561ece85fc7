/** A size for people: bytes, KB, MB or GB with one decimal from KB up. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '?';
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit] ?? 'TB'}`;
}

/** The groups of the Settings section, in the order they are shown. */
export const SETTINGS_GROUPS = [
  'Notifications',
  'Appearance',
  'Desktop',
  'Account',
  'Encryption',
  'Storage',
  'About',
] as const;

export type SettingsGroupTitle = (typeof SETTINGS_GROUPS)[number];

/** The element id of a group, for the section's navigation to bring it into view. */
export function settingsGroupId(title: SettingsGroupTitle): string {
  return `settings-${title.toLowerCase()}`;
}
