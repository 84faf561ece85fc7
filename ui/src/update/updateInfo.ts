import type { UpdateInfo } from '../host/clientTypes';

/**
 * An update record as the page keeps it, or null when `value` is none: a version is required, notes
 * default to "". Payloads come from the host, so they are read, not trusted.
 */
export function readUpdateInfo(value: unknown): UpdateInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const { version, notes } = value as { version?: unknown; notes?: unknown };
  if (typeof version !== 'string' || version.trim() === '') return null;
  return { version, notes: typeof notes === 'string' ? notes : '' };
}
