// The own status as the footer buttons and the two popups see it, and the presence each choice announces.
import type { OwnPresence } from '../host/clientTypes';
import {
  DEFAULT_STATUS_LABEL,
  X_STATUSES,
  standardStatusById,
  xStatusById,
  xStatusIcon,
  type StandardStatus,
  type XStatus,
} from '../status/catalogue';

/** The chosen x-status: a picture with its caption, or (without `id`) the balloon alone. */
export interface CurrentXStatus {
  /** The x-status id; null for a balloon-only choice. */
  readonly id: string | null;
  /** The caption as chosen (may be empty: a picture without text). */
  readonly caption: string;
  readonly desc: string;
  /** The picture's URL; null without `id`. */
  readonly iconUrl: string | null;
  readonly birthday: boolean;
}

export interface PickerState {
  readonly standard: StandardStatus | null;
  readonly xStatus: CurrentXStatus | null;
}

export const NO_PICKER_STATE: PickerState = { standard: null, xStatus: null };

function pictureRecord(row: XStatus, caption: string, desc: string, birthday: boolean): CurrentXStatus {
  return { id: row.id, caption, desc, iconUrl: xStatusIcon(row.file), birthday };
}

function balloonOnly(desc: string, birthday: boolean): CurrentXStatus {
  return { id: null, caption: '', desc, iconUrl: null, birthday };
}

/**
 * The picker's state from the stored own presence. A caption that is exactly another picture's label
 * names that picture, even when the stored id says otherwise: the text is what contacts read.
 */
export function pickerStateFromPresence(presence: OwnPresence): PickerState {
  const standard = standardStatusById(presence.standardId) ?? null;
  const text = presence.xStatus ?? '';
  const desc = presence.xstatusDesc ?? '';
  let xStatus: CurrentXStatus | null = null;
  if (text !== '' || presence.xstatusId) {
    const row =
      (text !== '' ? X_STATUSES.find((entry) => entry.label === text) : undefined) ??
      xStatusById(presence.xstatusId);
    if (row) xStatus = pictureRecord(row, text, desc, presence.birthday);
    else if (presence.birthday) xStatus = balloonOnly(desc, true);
  } else if (presence.birthday) {
    xStatus = balloonOnly(desc, true);
  }
  return { standard, xStatus };
}

function textOrNull(text: string): string | null {
  return text === '' ? null : text;
}

/**
 * Choosing a standard status keeps the x-status as it is. An empty caption goes out as none, as "OK"
 * sends it: an empty text would hide the status text of the standard statuses that have one.
 */
export function chooseStandard(
  state: PickerState,
  row: StandardStatus,
): { state: PickerState; presence: OwnPresence } {
  const x = state.xStatus;
  return {
    state: { standard: row, xStatus: x },
    presence: {
      standardId: row.id,
      xStatus: x ? textOrNull(x.caption) : null,
      birthday: x?.birthday ?? false,
      xstatusId: x?.id ?? null,
      xstatusDesc: x ? textOrNull(x.desc) : null,
    },
  };
}

/** What the x-status popup holds when "OK" is pressed. */
export interface XStatusDraft {
  readonly selectedId: string | null;
  readonly caption: string;
  readonly desc: string;
  readonly birthday: boolean;
}

/** "OK": without a picture the caption is dropped (its field was disabled). */
export function applyXStatusDraft(
  state: PickerState,
  draft: XStatusDraft,
): { state: PickerState; presence: OwnPresence } {
  const row = xStatusById(draft.selectedId);
  const caption = row ? draft.caption.trim() : '';
  const desc = draft.desc.trim();
  const xStatus = row ? pictureRecord(row, caption, desc, draft.birthday) : balloonOnly(desc, draft.birthday);
  return {
    state: { standard: state.standard, xStatus },
    presence: {
      standardId: state.standard?.id ?? null,
      xStatus: textOrNull(caption),
      birthday: draft.birthday,
      xstatusId: row?.id ?? null,
      xstatusDesc: textOrNull(desc),
    },
  };
}

/** "Сбросить X-статус": the x-status goes, the standard status stays. */
export function clearXStatus(state: PickerState): { state: PickerState; presence: OwnPresence } {
  return {
    state: { standard: state.standard, xStatus: null },
    presence: {
      standardId: state.standard?.id ?? null,
      xStatus: null,
      birthday: false,
      xstatusId: null,
      xstatusDesc: null,
    },
  };
}

/** The popup's fields when it opens. A caption that only repeats the picture's label is not shown. */
export function initialDraft(xStatus: CurrentXStatus | null): XStatusDraft {
  const row = xStatusById(xStatus?.id);
  const caption = xStatus?.caption ?? '';
  return {
    selectedId: row?.id ?? null,
    caption: caption !== '' && caption !== row?.label ? caption : '',
    desc: xStatus?.desc ?? '',
    birthday: xStatus?.birthday ?? false,
  };
}

export const OFFLINE_TOOLTIP = 'Offline';

export function standardTooltip(online: boolean, standard: StandardStatus | null): string {
  if (!online) return OFFLINE_TOOLTIP;
  return `Статус: ${standard?.label ?? DEFAULT_STATUS_LABEL}`;
}

export function xStatusTooltip(online: boolean, xStatus: CurrentXStatus | null): string {
  if (!online) return OFFLINE_TOOLTIP;
  const parts = [xStatus?.caption.trim() ?? '', xStatus?.desc.trim() ?? ''].filter((part) => part !== '');
  if (parts.length > 0) return parts.join(' — ');
  if (xStatus?.id) return 'X-статус';
  if (xStatus?.birthday) return 'Birthday Balloon';
  return 'не установлен';
}

/** Two presence records say the same. */
export function samePresence(a: OwnPresence, b: OwnPresence): boolean {
  return (
    a.standardId === b.standardId &&
    a.xStatus === b.xStatus &&
    a.birthday === b.birthday &&
    a.xstatusId === b.xstatusId &&
    a.xstatusDesc === b.xstatusDesc
  );
}
