import { act, render, screen, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptHost, type Answer } from '../app/testHost';
import type { OwnPresence } from '../host/clientTypes';
import { birthdayIcon, iconForShow, standardIconFor, xStatusIcon } from '../status/catalogue';
import { StatusPicker } from './StatusPicker';
import { OFFLINE_NOTE } from './texts';

const JID = 'alice@example.org';

afterEach(() => {
  delete window.veltra;
  vi.restoreAllMocks();
});

function presence(fields: Partial<OwnPresence> = {}): OwnPresence {
  return { standardId: null, xStatus: null, birthday: false, xstatusId: null, xstatusDesc: null, ...fields };
}

function renderPicker(stored: OwnPresence, online = true, answers: Record<string, Answer> = {}) {
  const host = scriptHost(answers);
  const view = render(<StatusPicker online={online} jid={JID} presence={stored} />);
  return {
    host,
    /** The store's copy changed (the core's "own-presence" event). */
    stored: (next: OwnPresence) => {
      view.rerender(<StatusPicker online={online} jid={JID} presence={next} />);
    },
    announced: () => host.callsOf('client_set_own_presence'),
  };
}

const standardButton = () => screen.getByTestId('own-status');
const xStatusButton = () => screen.getByTestId('own-xstatus');
const popup = (name: string) => within(screen.getByRole('dialog', { name }));
const pictureOf = (button: HTMLElement) =>
  [...button.querySelectorAll('img')].map((image) => image.getAttribute('src'));

async function openXStatus(user: UserEvent) {
  await user.click(xStatusButton());
  return popup('X-статус');
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

describe('choices and what they announce', () => {
  it.each<{
    name: string;
    stored: Partial<OwnPresence>;
    steps: (user: UserEvent) => Promise<void>;
    announced: Partial<OwnPresence>;
    xTitle: string;
    xPictures: string[];
  }>([
    {
      name: '"Занят" keeps the x-status, its caption and its description',
      stored: { xStatus: 'Сплю', xstatusId: 'status_020', xstatusDesc: 'в поезде' },
      steps: async (user) => {
        await user.click(standardButton());
        await user.click(popup('Статус').getByRole('button', { name: 'Занят' }));
      },
      announced: {
        standardId: 'occupied',
        xStatus: 'Сплю',
        xstatusId: 'status_020',
        xstatusDesc: 'в поезде',
      },
      xTitle: 'Сплю — в поезде',
      xPictures: [xStatusIcon('status_020.png')],
    },
    {
      name: '"OK" with no picture and the balloon on: the balloon alone',
      stored: { standardId: 'away' },
      steps: async (user) => {
        const x = await openXStatus(user);
        await user.click(x.getByRole('checkbox', { name: 'Show Birthday Balloon' }));
        await user.click(x.getByRole('button', { name: 'OK' }));
      },
      announced: { standardId: 'away', birthday: true },
      xTitle: 'Birthday Balloon',
      xPictures: [birthdayIcon()],
    },
    {
      name: 'a picture, then "Без иконки", then "OK": no picture and the typed caption dropped',
      stored: {},
      steps: async (user) => {
        const x = await openXStatus(user);
        await user.click(x.getByRole('button', { name: 'Пью кофе' }));
        await user.type(x.getByRole('textbox', { name: 'Введите свой текст…' }), 'латте');
        await user.click(x.getByRole('button', { name: 'Без иконки' }));
        expect(x.getByRole('textbox', { name: 'Введите свой текст…' })).toBeDisabled();
        await user.click(x.getByRole('button', { name: 'OK' }));
      },
      announced: {},
      xTitle: 'не установлен',
      xPictures: [],
    },
    {
      name: 'a caption equal to the picture\'s label is not shown again, and "OK" then sends none',
      stored: { xStatus: 'Сплю', xstatusId: 'status_020' },
      steps: async (user) => {
        const x = await openXStatus(user);
        expect(x.getByRole('textbox', { name: 'Введите свой текст…' })).toHaveValue('');
        expect(x.getByRole('button', { name: 'Сплю' })).toHaveAttribute('aria-pressed', 'true');
        await user.click(x.getByRole('button', { name: 'OK' }));
      },
      announced: { xstatusId: 'status_020' },
      xTitle: 'X-статус',
      xPictures: [xStatusIcon('status_020.png')],
    },
    {
      name: 'a picture with caption, description and balloon',
      stored: { standardId: 'work' },
      steps: async (user) => {
        const x = await openXStatus(user);
        await user.click(x.getByRole('button', { name: 'Играю' }));
        await user.type(x.getByRole('textbox', { name: 'Введите свой текст…' }), ' в шахматы ');
        await user.type(x.getByRole('textbox', { name: 'Описание' }), 'блиц');
        await user.click(x.getByRole('checkbox', { name: 'Show Birthday Balloon' }));
        await user.click(x.getByRole('button', { name: 'OK' }));
      },
      announced: {
        standardId: 'work',
        xStatus: 'в шахматы',
        birthday: true,
        xstatusId: 'status_037',
        xstatusDesc: 'блиц',
      },
      xTitle: 'в шахматы — блиц',
      xPictures: [xStatusIcon('status_037.png'), birthdayIcon()],
    },
  ])('$name', async ({ stored, steps, announced, xTitle, xPictures }) => {
    const user = userEvent.setup();
    const picker = renderPicker(presence(stored));
    await steps(user);
    await settle();
    expect(picker.announced()).toEqual([{ presence: presence(announced) }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(xStatusButton()).toHaveAttribute('title', xTitle);
    expect(pictureOf(xStatusButton())).toEqual(xPictures);
    // The core's event with the same record changes nothing shown.
    picker.stored(presence(announced));
    expect(xStatusButton()).toHaveAttribute('title', xTitle);
    expect(pictureOf(xStatusButton())).toEqual(xPictures);
  });

  it('"Сбросить X-статус" clears the x-status and keeps the standard status', async () => {
    const user = userEvent.setup();
    const picker = renderPicker(presence({ standardId: 'evil', xStatus: 'Сплю', birthday: true }));
    const x = await openXStatus(user);
    await user.click(x.getByRole('button', { name: 'Сбросить X-статус' }));
    await settle();
    expect(picker.host.commands()).toEqual(['client_clear_own_presence']);
    expect(picker.host.callsOf('client_clear_own_presence')).toEqual([undefined]);
    expect(xStatusButton()).toHaveAttribute('title', 'не установлен');
    expect(standardButton()).toHaveAttribute('title', 'Статус: Злой');
  });

  it.each([
    ['"Отмена"', 'Отмена'],
    ['the close button', 'Close'],
  ])('%s closes without any call', async (_case, name) => {
    const user = userEvent.setup();
    const picker = renderPicker(presence({ xstatusId: 'status_020' }));
    const x = await openXStatus(user);
    await user.click(x.getByRole('button', { name: 'Курю' }));
    await user.click(x.getByRole('button', { name }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(picker.host.commands()).toEqual([]);
    expect(pictureOf(xStatusButton())).toEqual([xStatusIcon('status_020.png')]);
  });
});

describe('after a restart', () => {
  it.each<[string, Partial<OwnPresence>, string[], string]>([
    [
      'a picture without a caption is shown',
      { xstatusId: 'status_020' },
      [xStatusIcon('status_020.png')],
      'X-статус',
    ],
    [
      "a caption equal to another picture's label shows that picture",
      { xStatus: 'Сплю', xstatusId: 'status_041' },
      [xStatusIcon('status_020.png')],
      'Сплю',
    ],
  ])('%s', (_case, stored, pictures, title) => {
    renderPicker(presence(stored));
    expect(pictureOf(xStatusButton())).toEqual(pictures);
    expect(xStatusButton()).toHaveAttribute('title', title);
  });

  it('the standard status button shows the stored status, the user name, and follows the store', () => {
    const picker = renderPicker(presence({ standardId: 'lunch' }));
    expect(standardButton()).toHaveAttribute('title', 'Статус: Обедаю');
    expect(standardButton()).toHaveTextContent('alice');
    expect(pictureOf(standardButton())).toEqual([standardIconFor('lunch')]);
    picker.stored(presence({ standardId: 'home' }));
    expect(standardButton()).toHaveAttribute('title', 'Статус: Дома');
  });
});

describe('offline', () => {
  it('both buttons read "Offline", show the offline icon and "?", and still open their popups', async () => {
    const user = userEvent.setup();
    const picker = renderPicker(presence({ standardId: 'dnd', xstatusId: 'status_020' }), false);
    expect(standardButton()).toHaveAttribute('title', 'Offline');
    expect(xStatusButton()).toHaveAttribute('title', 'Offline');
    expect(pictureOf(standardButton())).toEqual([iconForShow('offline')]);
    expect(standardButton()).not.toHaveTextContent('alice');
    expect(pictureOf(xStatusButton())).toEqual([]);
    expect(xStatusButton()).toHaveTextContent('?');

    await user.click(standardButton());
    expect(popup('Статус').getByText(OFFLINE_NOTE)).toBeInTheDocument();
    await user.click(popup('Статус').getByRole('button', { name: 'Отошёл' }));
    const x = await openXStatus(user);
    expect(x.getByText(OFFLINE_NOTE)).toBeInTheDocument();
    expect(x.getByRole('button', { name: 'Сплю' })).toHaveAttribute('aria-pressed', 'true');
    await settle();
    expect(picker.announced()).toEqual([
      { presence: presence({ standardId: 'away', xstatusId: 'status_020' }) },
    ]);
  });
});

describe('a failed call', () => {
  it.each<[string, (user: UserEvent) => Promise<void>, string]>([
    [
      'choosing a standard status',
      async (user) => {
        await user.click(standardButton());
        await user.click(popup('Статус').getByRole('button', { name: 'Занят' }));
      },
      'client_set_own_presence',
    ],
    [
      '"OK"',
      async (user) => {
        const x = await openXStatus(user);
        await user.click(x.getByRole('button', { name: 'Курю' }));
        await user.click(x.getByRole('button', { name: 'OK' }));
      },
      'client_set_own_presence',
    ],
    [
      'clearing',
      async (user) => {
        const x = await openXStatus(user);
        await user.click(x.getByRole('button', { name: 'Сбросить X-статус' }));
      },
      'client_clear_own_presence',
    ],
  ])('%s shows the choice while it runs, then reverts and says why', async (_case, steps, command) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const call = deferred<null>();
    const user = userEvent.setup();
    renderPicker(presence({ standardId: 'away', xstatusId: 'status_020', xStatus: 'Сплю' }), true, {
      [command]: () => call.promise,
    });
    const before = [standardButton().title, xStatusButton().title, pictureOf(xStatusButton())];
    await steps(user);
    expect([standardButton().title, xStatusButton().title, pictureOf(xStatusButton())]).not.toEqual(before);
    await act(async () => {
      call.reject(new Error('settings store is read-only'));
      await Promise.resolve();
    });
    expect([standardButton().title, xStatusButton().title, pictureOf(xStatusButton())]).toEqual(before);
    expect(screen.getByRole('alert')).toHaveTextContent('settings store is read-only');
  });

  it.each<[string, (user: UserEvent) => Promise<void>]>([
    [
      'a click',
      async (user) => {
        await user.click(document.body);
      },
    ],
    [
      'Escape',
      async (user) => {
        await user.keyboard('{Escape}');
      },
    ],
  ])('its text goes with %s', async (_case, dismiss) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const user = userEvent.setup();
    renderPicker(presence(), true, {
      client_set_own_presence: () => {
        throw new Error('no space left');
      },
    });
    await user.click(standardButton());
    await user.click(popup('Статус').getByRole('button', { name: 'Дома' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('no space left');
    await dismiss(user);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('keyboard and focus', () => {
  it('the standard list: focus on the current row, arrows move, Enter chooses, focus returns', async () => {
    const user = userEvent.setup();
    const picker = renderPicker(presence({ standardId: 'away' }));
    standardButton().focus();
    await user.keyboard('{Enter}');
    expect(popup('Статус').getByRole('button', { name: 'Отошёл' })).toHaveFocus();
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(popup('Статус').getByRole('button', { name: 'Не в сети' })).toHaveFocus();
    await user.keyboard('{End}{Enter}');
    await settle();
    expect(picker.announced()).toEqual([{ presence: presence({ standardId: 'depression' }) }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(standardButton()).toHaveFocus();
  });

  it('the x-status grid: arrows move over 7 columns, Space selects, Tab stays inside', async () => {
    const user = userEvent.setup();
    renderPicker(presence());
    xStatusButton().focus();
    await user.keyboard('{Enter}');
    const x = popup('X-статус');
    expect(x.getByRole('button', { name: 'Без иконки' })).toHaveFocus();
    await user.keyboard('{ArrowRight}{ArrowDown}');
    expect(x.getByRole('button', { name: 'В школе' })).toHaveFocus();
    await user.keyboard(' ');
    expect(x.getByRole('button', { name: 'В школе' })).toHaveAttribute('aria-pressed', 'true');
    expect(x.getByRole('textbox', { name: 'Введите свой текст…' })).toBeEnabled();
    x.getByRole('button', { name: 'Сбросить X-статус' }).focus();
    await user.tab();
    expect(x.getByRole('button', { name: 'Close' })).toHaveFocus();
    await user.tab({ shift: true });
    expect(x.getByRole('button', { name: 'Сбросить X-статус' })).toHaveFocus();
  });

  it('the x-status popup with a picture opens on the caption field', async () => {
    const user = userEvent.setup();
    renderPicker(presence({ xstatusId: 'status_020', xStatus: 'в поезде' }));
    const x = await openXStatus(user);
    expect(x.getByRole('textbox', { name: 'Введите свой текст…' })).toHaveFocus();
    expect(x.getByRole('textbox', { name: 'Введите свой текст…' })).toHaveValue('в поезде');
  });

  it('buttons say whether their popup is open; a click outside closes both', async () => {
    const user = userEvent.setup();
    renderPicker(presence());
    for (const button of [standardButton(), xStatusButton()]) {
      expect(button).toHaveAttribute('aria-haspopup', 'dialog');
      expect(button).toHaveAttribute('aria-expanded', 'false');
    }
    await user.click(standardButton());
    await user.click(xStatusButton());
    expect(standardButton()).toHaveAttribute('aria-expanded', 'true');
    expect(xStatusButton()).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    await user.click(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Escape closes the x-status popup first, then the standard one', async () => {
    const user = userEvent.setup();
    renderPicker(presence());
    await user.click(standardButton());
    await user.click(xStatusButton());
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'X-статус' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Статус' })).toBeInTheDocument();
    expect(xStatusButton()).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
