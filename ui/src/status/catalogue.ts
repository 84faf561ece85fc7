// The status catalogue: the fixed standard and extended statuses, their labels and icon URLs.
// The tables come from assets/statuses/catalogue.json (through the generated module beside this one),
// the same source the client core is built from.
import {
  BIRTHDAY_ICON_FILE,
  DEFAULT_STATUS_LABEL,
  ICON_KEY_FOR_SHOW,
  OFFLINE_ICON_FILE,
  STANDARD_ICON_FOLDER,
  STANDARD_STATUSES,
  X_STATUS_ICON_FOLDER,
  X_STATUSES,
} from './catalogueData.generated';
import { STANDARD_ICON_SVGS, X_STATUS_ICON_SVGS } from './iconSvgs.generated';
import type { StandardStatus, XStatus } from './types';

export type { StandardStatus, XStatus } from './types';
export { BIRTHDAY_ICON_FILE, DEFAULT_STATUS_LABEL, STANDARD_STATUSES, X_STATUSES };

const ONLINE_ICON_KEY = 'status_online';
const OFFLINE_ICON_KEY = iconKey(OFFLINE_ICON_FILE);

// The first resolution of a key fixes its URL for the life of the page, so every image of one
// status shares one string (and the browser decodes the data URL once).
const iconUrlCache = new Map<string, string>();

function iconKey(file: string): string {
  return file.endsWith('.png') ? file.slice(0, -'.png'.length) : file;
}

function base64OfText(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function resolveIcon(key: string, folder: string, embedded: ReadonlyMap<string, string>): string {
  const cached = iconUrlCache.get(key);
  if (cached !== undefined) return cached;
  const svg = embedded.get(key);
  const url = svg === undefined ? `${folder}${key}.png` : `data:image/svg+xml;base64,${base64OfText(svg)}`;
  iconUrlCache.set(key, url);
  return url;
}

function standardIcon(key: string): string {
  return resolveIcon(key, STANDARD_ICON_FOLDER, STANDARD_ICON_SVGS);
}

/** Status texts are compared trimmed and with the full Unicode lower-case mapping. */
function normalisedText(text: string | null | undefined): string {
  return (text ?? '').trim().toLowerCase();
}

function standardByText(text: string): StandardStatus | undefined {
  if (text === '') return undefined;
  return STANDARD_STATUSES.find(
    (row) => row.statusText !== undefined && row.statusText.toLowerCase() === text,
  );
}

function standardByIdOrShow(value: string): StandardStatus | undefined {
  return STANDARD_STATUSES.find((row) => row.id === value || row.show === value);
}

/** Standard icon for a raw show or status word ("xa" and unknown words get the online icon). */
export function iconForShow(value: string | null | undefined): string {
  return standardIcon(ICON_KEY_FOR_SHOW.get(value ?? '') ?? ONLINE_ICON_KEY);
}

export function standardStatusIcon(entry: StandardStatus): string {
  return standardIcon(iconKey(entry.file));
}

/** The standard status with this id, if any. */
export function standardStatusById(id: string | null | undefined): StandardStatus | undefined {
  if (!id) return undefined;
  return STANDARD_STATUSES.find((row) => row.id === id);
}

/** Icon for a standard status id or a show value; the first row matching either wins. */
export function standardIconFor(value?: string | null): string {
  if (!value) return standardIcon(ONLINE_ICON_KEY);
  const row = standardByIdOrShow(value);
  return row ? standardStatusIcon(row) : iconForShow(value);
}

/** Label for a standard status id or a show value; the first row matching either wins. */
export function standardLabelFor(value?: string | null): string {
  if (!value) return DEFAULT_STATUS_LABEL;
  return standardByIdOrShow(value)?.label ?? DEFAULT_STATUS_LABEL;
}

/** Icon for a presence without a standard status id: a known status text wins over the show value. */
export function statusIconFor(show?: string | null, statusText?: string | null): string {
  const row = standardByText(normalisedText(statusText));
  return row ? standardStatusIcon(row) : iconForShow(show ?? 'online');
}

/** Label for a presence without a standard status id: a known status text, else the first row with the show. */
export function statusLabelFor(show?: string | null, statusText?: string | null): string {
  const row = standardByText(normalisedText(statusText)) ?? STANDARD_STATUSES.find((r) => r.show === show);
  return row?.label ?? DEFAULT_STATUS_LABEL;
}

export function xStatusById(id?: string | null): XStatus | undefined {
  if (!id) return undefined;
  return X_STATUSES.find((row) => row.id === id);
}

/**
 * The x-status whose caption a plain status text carries. Texts that name a standard status
 * ("Обедаю", "На работе", "Злой") belong to the standard status, never to the picture.
 */
export function xStatusByText(text?: string | null): XStatus | undefined {
  const wanted = normalisedText(text);
  if (wanted === '' || standardByText(wanted)) return undefined;
  return X_STATUSES.find((row) => row.label.toLowerCase() === wanted);
}

/** The x-status of a presence: its id when known, else its status text. */
export function xStatusFor(statusText?: string | null, xstatusId?: string | null): XStatus | undefined {
  return xStatusById(xstatusId) ?? xStatusByText(statusText);
}

export function xStatusIcon(file: string): string {
  return resolveIcon(iconKey(file), X_STATUS_ICON_FOLDER, X_STATUS_ICON_SVGS);
}

export function birthdayIcon(): string {
  return xStatusIcon(BIRTHDAY_ICON_FILE);
}

/** The presence fields of a conversation that decide how its status is shown. */
export interface ContactPresence {
  readonly online: boolean;
  readonly statusType?: string | undefined;
  readonly standardType?: string | undefined;
  readonly statusText?: string | undefined;
}

export interface StatusDisplay {
  readonly iconUrl: string;
  readonly label: string;
}

/** Icon and label of a contact's standard status, as the contact list and the chat header show it. */
export function contactStatusDisplay(presence: ContactPresence): StatusDisplay {
  if (!presence.online) return { iconUrl: standardIcon(OFFLINE_ICON_KEY), label: 'offline' };
  if (presence.standardType) {
    return {
      iconUrl: standardIconFor(presence.standardType),
      label: standardLabelFor(presence.standardType),
    };
  }
  return {
    iconUrl: statusIconFor(presence.statusType, presence.statusText),
    label: statusLabelFor(presence.statusType, presence.statusText),
  };
}
