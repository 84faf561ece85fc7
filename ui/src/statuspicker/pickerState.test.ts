import { describe, expect, it } from 'vitest';
import type { OwnPresence } from '../host/clientTypes';
import { standardStatusById, xStatusIcon } from '../status/catalogue';
import { arrowTarget } from './arrowKeys';
import {
  NO_PICKER_STATE,
  applyXStatusDraft,
  chooseStandard,
  clearXStatus,
  initialDraft,
  pickerStateFromPresence,
  standardTooltip,
  xStatusTooltip,
  type CurrentXStatus,
  type PickerState,
} from './pickerState';

function presence(fields: Partial<OwnPresence> = {}): OwnPresence {
  return { standardId: null, xStatus: null, birthday: false, xstatusId: null, xstatusDesc: null, ...fields };
}

/** The parts of a state a case names: standard id, and x-status id, caption, description and balloon. */
function summary(state: PickerState) {
  const x = state.xStatus;
  return {
    standard: state.standard?.id ?? null,
    x: x && { id: x.id, caption: x.caption, desc: x.desc, birthday: x.birthday },
  };
}

function picture(id: string, caption = '', desc = '', birthday = false): CurrentXStatus {
  return { id, caption, desc, birthday, iconUrl: xStatusIcon(`${id}.png`) };
}

function balloon(desc = '', birthday = true): CurrentXStatus {
  return { id: null, caption: '', desc, birthday, iconUrl: null };
}

describe('the state rebuilt from the stored own presence', () => {
  it.each<[string, Partial<OwnPresence>, string | null, CurrentXStatus | null]>([
    ['nothing stored', {}, null, null],
    ['a standard status alone', { standardId: 'away' }, 'away', null],
    ['an unknown standard id', { standardId: 'sleeping' }, null, null],
    ['a picture without a caption', { xstatusId: 'status_020' }, null, picture('status_020')],
    [
      'a picture with an empty caption',
      { xStatus: '', xstatusId: 'status_020' },
      null,
      picture('status_020'),
    ],
    [
      'a picture with its own caption, description and balloon',
      { xStatus: 'в поезде', xstatusId: 'status_020', xstatusDesc: 'до утра', birthday: true },
      null,
      picture('status_020', 'в поезде', 'до утра', true),
    ],
    [
      "a caption that is another picture's label wins over the id",
      { xStatus: 'Сплю', xstatusId: 'status_041' },
      null,
      picture('status_020', 'Сплю'),
    ],
    [
      'a caption naming a picture, without an id',
      { standardId: 'lunch', xStatus: 'Обедаю' },
      'lunch',
      picture('status_028', 'Обедаю'),
    ],
    ['a label matched only exactly (case differs)', { xStatus: 'сплю' }, null, null],
    [
      'an unmatched caption with the balloon: the balloon alone',
      { xStatus: 'в поезде', xstatusDesc: 'до утра', birthday: true },
      null,
      balloon('до утра'),
    ],
    ['an unmatched caption without the balloon', { xStatus: 'в поезде', xstatusDesc: 'до утра' }, null, null],
    ['an unknown id without the balloon', { xstatusId: 'status_999' }, null, null],
    ['the balloon alone', { birthday: true, xstatusDesc: 'ура' }, null, balloon('ура')],
    ['a description alone', { standardId: 'dnd', xstatusDesc: 'тихо' }, 'dnd', null],
  ])('%s', (_case, stored, standard, xStatus) => {
    const state = pickerStateFromPresence(presence(stored));
    expect(summary(state)).toEqual(summary({ standard: standardStatusById(standard) ?? null, xStatus }));
    expect(state.xStatus?.iconUrl ?? null).toBe(xStatus?.iconUrl ?? null);
  });
});

describe('the presence each choice announces', () => {
  const sleeping: PickerState = {
    standard: standardStatusById('work') ?? null,
    xStatus: picture('status_020', 'Сплю', 'в поезде', true),
  };

  it.each<[string, PickerState, string, Partial<OwnPresence>]>([
    [
      'a standard status keeps the x-status with its caption and description',
      sleeping,
      'occupied',
      {
        standardId: 'occupied',
        xStatus: 'Сплю',
        birthday: true,
        xstatusId: 'status_020',
        xstatusDesc: 'в поезде',
      },
    ],
    ['a standard status without an x-status', NO_PICKER_STATE, 'lunch', { standardId: 'lunch' }],
    [
      'a picture without a caption sends no caption, so the standard status text still goes out',
      { standard: null, xStatus: picture('status_020') },
      'lunch',
      { standardId: 'lunch', xstatusId: 'status_020' },
    ],
    [
      'the balloon alone',
      { standard: null, xStatus: balloon('ура') },
      'online',
      { standardId: 'online', birthday: true, xstatusDesc: 'ура' },
    ],
  ])('choosing a standard status: %s', (_case, state, id, announced) => {
    const row = standardStatusById(id);
    if (!row) throw new Error(`no row ${id}`);
    const change = chooseStandard(state, row);
    expect(change.presence).toEqual(presence(announced));
    expect(change.state).toEqual({ standard: row, xStatus: state.xStatus });
  });

  it.each<[string, Parameters<typeof applyXStatusDraft>[1], CurrentXStatus, Partial<OwnPresence>]>([
    [
      'a picture with a caption and a description, trimmed',
      { selectedId: 'status_015', caption: '  латте ', desc: ' утро  ', birthday: false },
      picture('status_015', 'латте', 'утро'),
      { standardId: 'work', xStatus: 'латте', xstatusId: 'status_015', xstatusDesc: 'утро' },
    ],
    [
      'no picture: the caption is dropped',
      { selectedId: null, caption: 'латте', desc: '', birthday: false },
      balloon('', false),
      { standardId: 'work' },
    ],
    [
      'no picture with the balloon: the balloon alone',
      { selectedId: null, caption: '', desc: 'ура', birthday: true },
      balloon('ура'),
      { standardId: 'work', birthday: true, xstatusDesc: 'ура' },
    ],
    [
      'a caption of blanks is no caption',
      { selectedId: 'status_020', caption: '   ', desc: ' ', birthday: false },
      picture('status_020'),
      { standardId: 'work', xstatusId: 'status_020' },
    ],
  ])('"OK": %s', (_case, draft, xStatus, announced) => {
    const change = applyXStatusDraft(sleeping, draft);
    expect(change.presence).toEqual(presence(announced));
    expect(change.state).toEqual({ standard: sleeping.standard, xStatus });
  });

  it('clearing keeps the standard status and nothing else', () => {
    expect(clearXStatus(sleeping)).toEqual({
      state: { standard: sleeping.standard, xStatus: null },
      presence: presence({ standardId: 'work' }),
    });
  });
});

describe('what the x-status popup opens with', () => {
  it.each<[string, CurrentXStatus | null, ReturnType<typeof initialDraft>]>([
    ['nothing chosen', null, { selectedId: null, caption: '', desc: '', birthday: false }],
    [
      "a caption equal to the picture's label is not shown",
      picture('status_020', 'Сплю', 'в поезде'),
      { selectedId: 'status_020', caption: '', desc: 'в поезде', birthday: false },
    ],
    [
      'a caption of its own is',
      picture('status_020', 'сплю крепко', '', true),
      { selectedId: 'status_020', caption: 'сплю крепко', desc: '', birthday: true },
    ],
    ['the balloon alone', balloon('ура'), { selectedId: null, caption: '', desc: 'ура', birthday: true }],
  ])('%s', (_case, current, draft) => {
    expect(initialDraft(current)).toEqual(draft);
  });
});

describe('tooltips', () => {
  it.each<[string, boolean, string | null, string]>([
    ['online, nothing chosen', true, null, 'Статус: В сети'],
    ['online, occupied', true, 'occupied', 'Статус: Занят'],
    ['offline, occupied', false, 'occupied', 'Offline'],
  ])('standard button %s', (_case, online, id, title) => {
    expect(standardTooltip(online, standardStatusById(id) ?? null)).toBe(title);
  });

  it.each<[string, boolean, CurrentXStatus | null, string]>([
    [
      'caption and description joined, trimmed',
      true,
      picture('status_020', ' Сплю ', ' в поезде '),
      'Сплю — в поезде',
    ],
    ['description alone', true, balloon('ура'), 'ура'],
    ['a picture without texts', true, picture('status_020'), 'X-статус'],
    ['the balloon without texts', true, balloon(), 'Birthday Balloon'],
    ['nothing chosen', true, null, 'не установлен'],
    ['nothing left after "OK" without picture or balloon', true, balloon('', false), 'не установлен'],
    ['offline', false, picture('status_020', 'Сплю'), 'Offline'],
  ])('x-status button: %s', (_case, online, xStatus, title) => {
    expect(xStatusTooltip(online, xStatus)).toBe(title);
  });
});

describe('arrow keys', () => {
  it.each<[string, string, number, number, number, number | null]>([
    ['down a list', 'ArrowDown', 2, 11, 1, 3],
    ['up from the top of a list stays', 'ArrowUp', 0, 11, 1, 0],
    ['right in a list does nothing', 'ArrowRight', 4, 11, 1, 4],
    ['right in a grid', 'ArrowRight', 6, 35, 7, 7],
    ['down a grid row', 'ArrowDown', 3, 35, 7, 10],
    ['down from the last row stays', 'ArrowDown', 30, 35, 7, 30],
    ['left from the first cell stays', 'ArrowLeft', 0, 35, 7, 0],
    ['End', 'End', 3, 35, 7, 34],
    ['Home', 'Home', 20, 35, 7, 0],
    ['a letter does not move', 'a', 3, 35, 7, null],
  ])('%s', (_case, key, index, count, columns, target) => {
    expect(arrowTarget(key, index, count, columns)).toBe(target);
  });
});
