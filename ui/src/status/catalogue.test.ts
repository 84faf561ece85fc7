import { describe, expect, it, vi } from 'vitest';
import catalogueJson from '../../../assets/statuses/catalogue.json?raw';
import {
  birthdayIcon,
  contactStatusDisplay,
  iconForShow,
  STANDARD_STATUSES,
  standardIconFor,
  standardLabelFor,
  standardStatusById,
  standardStatusIcon,
  statusIconFor,
  statusLabelFor,
  X_STATUSES,
  xStatusById,
  xStatusByText,
  xStatusFor,
  xStatusIcon,
} from './catalogue';
import * as generated from './catalogueData.generated';
import { STANDARD_ICON_SVGS, X_STATUS_ICON_SVGS } from './iconSvgs.generated';

function row(id: string) {
  const found = standardStatusById(id);
  if (!found) throw new Error(`no standard status ${id}`);
  return found;
}

const icon = (id: string) => standardStatusIcon(row(id));
const offlineIcon = iconForShow('offline');

function svgOf(url: string): string {
  const prefix = 'data:image/svg+xml;base64,';
  expect(url.startsWith(prefix)).toBe(true);
  return new TextDecoder().decode(Uint8Array.from(atob(url.slice(prefix.length)), (c) => c.charCodeAt(0)));
}

describe('catalogue data', () => {
  it('is the data of assets/statuses/catalogue.json', () => {
    const source = JSON.parse(catalogueJson) as {
      defaultLabel: string;
      standardStatuses: unknown[];
      xStatuses: unknown[];
      iconForShow: Record<string, string>;
      birthdayIcon: string;
      offlineIcon: string;
    };
    expect(generated.STANDARD_STATUSES).toEqual(source.standardStatuses);
    expect(generated.X_STATUSES).toEqual(source.xStatuses);
    expect(Object.fromEntries(generated.ICON_KEY_FOR_SHOW)).toEqual(source.iconForShow);
    expect(generated.DEFAULT_STATUS_LABEL).toBe(source.defaultLabel);
    expect(generated.BIRTHDAY_ICON_FILE).toBe(source.birthdayIcon);
    expect(generated.OFFLINE_ICON_FILE).toBe(source.offlineIcon);
  });

  it('has an embedded 100 x 100 pixel-art SVG for every icon key', () => {
    const standardKeys = [...STANDARD_STATUSES.map((r) => r.file), 'status_offline.png'];
    const extendedKeys = [...X_STATUSES.map((r) => r.file), 'brth_bl.png'];
    for (const [keys, map] of [
      [standardKeys, STANDARD_ICON_SVGS],
      [extendedKeys, X_STATUS_ICON_SVGS],
    ] as const) {
      for (const file of keys) {
        const svg = map.get(file.replace(/\.png$/, ''));
        expect(svg, file).toBeDefined();
        const document = new DOMParser().parseFromString(svg ?? '', 'image/svg+xml');
        const root = document.documentElement;
        expect(root.getAttribute('viewBox'), file).toBe('0 0 100 100');
        expect(root.getAttribute('width'), file).toBe('100');
        expect(root.getAttribute('height'), file).toBe('100');
        expect(
          [...root.children].every((child) => child.tagName === 'path' && child.getAttribute('fill')),
        ).toBe(true);
      }
    }
    expect(STANDARD_ICON_SVGS.size).toBe(12);
    expect(X_STATUS_ICON_SVGS.size).toBe(35);
  });
});

describe('icon URLs', () => {
  it('embeds the SVG of the key as a base64 data URL', () => {
    expect(svgOf(icon('lunch'))).toBe(STANDARD_ICON_SVGS.get('status_lunch'));
    expect(svgOf(xStatusIcon('status_020.png'))).toBe(X_STATUS_ICON_SVGS.get('status_020'));
    expect(svgOf(birthdayIcon())).toBe(X_STATUS_ICON_SVGS.get('brth_bl'));
    expect(svgOf(offlineIcon)).toBe(STANDARD_ICON_SVGS.get('status_offline'));
  });

  it('falls back to the asset path for a key without an embedded picture', () => {
    expect(xStatusIcon('status_099.png')).toBe('/statuses/xstatuses/status_099.png');
  });

  it('resolves a key once and keeps its URL', async () => {
    vi.resetModules();
    const fresh = await import('./catalogue');
    const encode = vi.spyOn(globalThis, 'btoa');
    const first = fresh.iconForShow('away');
    expect(fresh.iconForShow('away')).toBe(first);
    expect(fresh.standardIconFor('away')).toBe(first);
    expect(fresh.standardStatusIcon(STANDARD_STATUSES[2] ?? row('away'))).toBe(first);
    expect(encode).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['online', 'online'],
    ['free', 'online'],
    ['chat', 'online'],
    ['away', 'away'],
    ['dnd', 'dnd'],
    ['na', 'na'],
    ['occupied', 'occupied'],
    ['lunch', 'lunch'],
    ['work', 'work'],
    ['home', 'home'],
    ['evil', 'evil'],
    ['depression', 'depression'],
    ['free_time', 'free'],
    ['xa', 'online'],
    ['something', 'online'],
    ['', 'online'],
  ])('iconForShow(%j) is the %s icon', (value, id) => {
    expect(iconForShow(value)).toBe(icon(id));
  });

  it('gives the offline icon for "offline" and "invisible"', () => {
    expect(iconForShow('invisible')).toBe(offlineIcon);
    expect(svgOf(offlineIcon)).not.toBe(svgOf(icon('online')));
  });
});

describe('standard statuses', () => {
  it.each([
    // value, standardIconFor, standardLabelFor
    ['xa', 'na', 'Не в сети'],
    ['chat', 'free', 'Свободен'],
    ['dnd', 'dnd', 'Не беспокоить'],
    ['occupied', 'occupied', 'Занят'],
    ['lunch', 'lunch', 'Обедаю'],
    ['online', 'online', 'В сети'],
    ['', 'online', 'В сети'],
    ['unknown', 'online', 'В сети'],
  ])('%j gives the %s icon and the label %j', (value, iconId, label) => {
    expect(standardIconFor(value)).toBe(icon(iconId));
    expect(standardLabelFor(value)).toBe(label);
  });

  it('falls back to iconForShow for a value that names no row', () => {
    expect(standardIconFor('invisible')).toBe(offlineIcon);
    expect(standardIconFor('free_time')).toBe(icon('free'));
  });

  it('treats an absent value as online', () => {
    expect(standardIconFor(undefined)).toBe(icon('online'));
    expect(standardIconFor(null)).toBe(icon('online'));
    expect(standardLabelFor(undefined)).toBe('В сети');
  });
});

describe('status from show and text', () => {
  it.each<[string | undefined, string | undefined, string, string]>([
    // show, status text, icon of row, label
    ['xa', '', 'online', 'Не в сети'],
    ['chat', '', 'online', 'Свободен'],
    ['dnd', '', 'dnd', 'Не беспокоить'],
    ['away', undefined, 'away', 'Отошёл'],
    [undefined, undefined, 'online', 'В сети'],
    ['online', '  ОБЕДАЮ  ', 'lunch', 'Обедаю'],
    ['dnd', 'на работе', 'work', 'На работе'],
    ['chat', 'Сплю', 'online', 'Свободен'],
    ['weird', '   ', 'online', 'В сети'],
  ])('show %j with text %j gives the %s icon and %j', (show, text, iconId, label) => {
    expect(statusIconFor(show, text)).toBe(icon(iconId));
    expect(statusLabelFor(show, text)).toBe(label);
  });

  it('does not consult the standard id for the label', () => {
    expect(statusLabelFor('occupied', '')).toBe('В сети');
  });
});

describe('x-statuses', () => {
  it('leaves texts of standard statuses to the standard status', () => {
    expect(xStatusByText('Злой')).toBeUndefined();
    expect(xStatusByText('На работе')).toBeUndefined();
    expect(xStatusByText('обедаю')).toBeUndefined();
    expect(xStatusById('status_032')?.label).toBe('Злой');
  });

  it.each<[string | null | undefined, string | undefined]>([
    ['Сплю', 'status_020'],
    ['  сПлЮ ', 'status_020'],
    ['УШЁЛ КУРИТЬ', 'status_019'],
    ['С днём рождения!', 'status_042'],
    ['Сплю!', undefined],
    ['', undefined],
    [null, undefined],
    [undefined, undefined],
  ])('xStatusByText(%j) is %j', (text, id) => {
    expect(xStatusByText(text)?.id).toBe(id);
  });

  it('finds by id first, then by text', () => {
    expect(xStatusFor('Сплю', undefined)?.id).toBe('status_020');
    expect(xStatusFor('Сплю', 'status_041')?.id).toBe('status_041');
    expect(xStatusFor('Сплю', 'status_999')?.id).toBe('status_020');
    expect(xStatusFor('Злой', undefined)).toBeUndefined();
    expect(xStatusById('')).toBeUndefined();
    expect(xStatusById('status_047')?.label).toBe('Красив!');
  });
});

describe('contactStatusDisplay', () => {
  it('shows a contact that is not online as offline', () => {
    expect(contactStatusDisplay({ online: false, statusType: 'offline', standardType: 'lunch' })).toEqual({
      iconUrl: offlineIcon,
      label: 'offline',
    });
  });

  it('uses the standard status id when the presence named one', () => {
    expect(contactStatusDisplay({ online: true, statusType: 'occupied', standardType: 'occupied' })).toEqual({
      iconUrl: icon('occupied'),
      label: 'Занят',
    });
  });

  it('reads show and status text otherwise', () => {
    expect(contactStatusDisplay({ online: true, statusType: 'dnd', statusText: 'Злой' })).toEqual({
      iconUrl: icon('evil'),
      label: 'Злой',
    });
    expect(contactStatusDisplay({ online: true, statusType: 'xa' })).toEqual({
      iconUrl: icon('online'),
      label: 'Не в сети',
    });
  });
});
