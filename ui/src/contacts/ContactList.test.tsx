import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';
import * as catalogue from '../status/catalogue';
import { ContactList, type ContactListEntry, type ContactListProps } from './ContactList';

// Every row render asks for its status display once: counting those calls counts row renders.
vi.mock('../status/catalogue', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../status/catalogue')>();
  return { ...actual, contactStatusDisplay: vi.fn(actual.contactStatusDisplay) };
});

const OWN = 'me@veltra.example';

function conversation(jid: string, fields: Partial<ConversationRecord> = {}): ConversationRecord {
  return {
    jid,
    name: jid.split('@')[0] ?? jid,
    unread: 0,
    typing: false,
    online: false,
    statusType: 'online',
    ...fields,
  };
}

function message(from: string, to: string, fields: Partial<MessageRecord> = {}): MessageRecord {
  return {
    id: `${from}-${to}-${String(fields.timestamp ?? 0)}`,
    from,
    to,
    body: 'hello',
    timestamp: new Date(2026, 2, 14, 18, 5).getTime(),
    arrival: 1,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: true,
    hasMedia: false,
    ...fields,
  };
}

function entry(record: ConversationRecord, last?: MessageRecord): ContactListEntry {
  return { conversation: record, last };
}

function renderList(props: Partial<ContactListProps> & Pick<ContactListProps, 'entries'>) {
  const onSelect = vi.fn<(jid: string) => void>();
  const all: ContactListProps = { ownJid: OWN, selectedJid: null, filter: '', onSelect, ...props };
  const view = render(<ContactList {...all} />);
  return { ...view, onSelect, props: all };
}

function rowOf(name: string): HTMLElement {
  const row = screen.getByText(name, { selector: '.contact-row__name' }).closest('button');
  if (!row) throw new Error(`no row for ${name}`);
  return row;
}

const secondLine = (name: string) => rowOf(name).querySelector('.contact-row__preview')?.textContent;

describe('order and filter', () => {
  const entries = [
    entry(conversation(OWN, { name: 'Saved messages' })),
    entry(conversation('anna@veltra.example', { name: 'Anna Bell' }), message('anna@veltra.example', OWN)),
    entry(conversation('boris@other.example', { name: 'Boris' })),
    entry(conversation('carl@veltra.example', { name: 'Mr Veltra Fan' })),
  ];
  const namesShown = () =>
    screen.queryAllByRole('button').map((row) => row.querySelector('.contact-row__name')?.textContent);

  it.each([
    ['empty: everything in the given order', '', ['Saved messages', 'Anna Bell', 'Boris', 'Mr Veltra Fan']],
    ['blanks only: everything', '   ', ['Saved messages', 'Anna Bell', 'Boris', 'Mr Veltra Fan']],
    ['a domain: every conversation of it', 'other.example', ['Boris']],
    [
      'a domain part in capitals and blanks',
      '  VELTRA.EXAMPLE ',
      ['Saved messages', 'Anna Bell', 'Mr Veltra Fan'],
    ],
    ['part of a name', 'bel', ['Anna Bell']],
    ['part of a JID only', 'carl@', ['Mr Veltra Fan']],
  ])('%s', (_case, filter, expected) => {
    renderList({ entries, filter });
    expect(namesShown()).toEqual(expected);
  });

  it.each([
    ['no conversation at all', [], ''],
    ['none passing the filter', entries, 'nobody'],
  ])('shows the empty text for %s', (_case, shown, filter) => {
    renderList({ entries: shown, filter });
    expect(screen.getByText('No conversations yet.')).toBeInTheDocument();
    expect(screen.getByText('Add a contact from the roster.')).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows the own conversation first with the bookmark avatar, even behind a newer message', () => {
    renderList({
      entries: [
        entry(conversation(OWN, { name: 'Saved messages' }), message(OWN, OWN, { timestamp: 1000 })),
        entry(conversation('anna@veltra.example', { name: 'Anna' }), message('anna@veltra.example', OWN)),
      ],
    });
    const [first, second] = screen.getAllByRole('button');
    expect(first && within(first).getByRole('img', { name: 'Saved' })).toBeInTheDocument();
    expect(first?.textContent).toContain('Saved messages');
    expect(second && within(second).queryByRole('img', { name: 'Saved' })).toBeNull();
    expect(second?.querySelector('.contact-row__avatar')?.textContent).toBe('A');
  });
});

describe('second line and time', () => {
  const peer = 'anna@veltra.example';
  it.each<[string, Partial<ConversationRecord>, MessageRecord | undefined, string]>([
    ['typing wins over the last message', { typing: true }, message(peer, OWN, { body: 'hi' }), 'typing'],
    ['a peer message: its body', {}, message(peer, OWN, { body: 'see you' }), 'see you'],
    ['an own message: "You: " and its body', {}, message(OWN, peer, { body: 'on my way' }), 'You: on my way'],
    [
      'an own deleted message',
      {},
      Object.assign(message(OWN, peer, { body: 'oops' }), { deleted: true }),
      'You: Message deleted',
    ],
    ['no messages, online', { online: true }, undefined, 'online'],
    ['no messages, offline', { online: false }, undefined, 'offline'],
  ])('%s', (_case, fields, last, expected) => {
    renderList({ entries: [entry(conversation(peer, { name: 'Anna', ...fields }), last)] });
    expect(secondLine('Anna')).toBe(expected);
  });

  it('shows the time of the last message, and none without messages', () => {
    renderList({
      entries: [
        entry(conversation(peer, { name: 'Anna' }), message(peer, OWN)),
        entry(conversation('boris@veltra.example', { name: 'Boris', online: true })),
      ],
    });
    expect(within(rowOf('Anna')).getByText('18:05')).toBeInTheDocument();
    expect(rowOf('Boris').querySelector('time')).toBeNull();
  });

  it('shows names and bodies as text, never as markup', () => {
    renderList({
      entries: [
        entry(conversation(peer, { name: '<b>Anna</b>' }), message(peer, OWN, { body: '<img src=x>' })),
      ],
    });
    expect(secondLine('<b>Anna</b>')).toBe('<img src=x>');
    expect(document.querySelector('b')).toBeNull();
  });

  it('shows the unread count only when there is one', () => {
    renderList({
      entries: [
        entry(conversation(peer, { name: 'Anna', unread: 3 })),
        entry(conversation('boris@veltra.example', { name: 'Boris' })),
      ],
    });
    expect(within(rowOf('Anna')).getByText('3')).toHaveClass('contact-row__unread');
    expect(rowOf('Anna')).toHaveClass('contact-row--unread');
    expect(rowOf('Boris').querySelector('.contact-row__unread')).toBeNull();
  });
});

describe('status icon', () => {
  const online = catalogue.iconForShow('online');
  it.each<[string, Partial<ConversationRecord>, string, string]>([
    ['offline', { online: false, standardType: 'away' }, catalogue.iconForShow('offline'), 'offline'],
    [
      'a standard status id',
      { online: true, standardType: 'away' },
      catalogue.standardIconFor('away'),
      'Отошёл',
    ],
    [
      'show "dnd" without text',
      { online: true, statusType: 'dnd' },
      catalogue.iconForShow('dnd'),
      'Не беспокоить',
    ],
    ['show "xa": online icon, "Не в сети" label', { online: true, statusType: 'xa' }, online, 'Не в сети'],
    [
      'a status text in capitals with blanks beats the show',
      { online: true, statusType: 'online', statusText: '  ОБЕДАЮ ' },
      catalogue.standardIconFor('lunch'),
      'Обедаю',
    ],
  ])('%s', (_case, fields, icon, label) => {
    renderList({ entries: [entry(conversation('anna@veltra.example', { name: 'Anna', ...fields }))] });
    const image = within(rowOf('Anna')).getByRole('img', { name: label });
    expect(image).toHaveAttribute('src', icon);
    expect(image).toHaveAttribute('title', label);
    expect(image).toHaveAttribute('lang', label === 'offline' ? 'en' : 'ru');
  });
});

describe('x-status mark', () => {
  const mark = (name: string) => rowOf(name).querySelector<HTMLElement>('.contact-row__xstatus');
  const sleeping = catalogue.xStatusById('status_020');
  const fine = catalogue.xStatusById('status_041');
  const angry = catalogue.xStatusById('status_032');

  it.each<[string, Partial<ConversationRecord>, string | null, boolean, string]>([
    ['a text naming a picture', { statusText: 'Сплю' }, sleeping?.label ?? '', false, 'Сплю'],
    [
      'an id wins over the text; description joins the tooltip',
      { statusText: 'Сплю', xstatusId: 'status_041', xstatusDesc: ' all night ' },
      fine?.label ?? '',
      false,
      'Сплю — all night',
    ],
    [
      '"Злой" with the balloon: only the balloon',
      { statusText: 'Злой', xstatusBirthday: true },
      null,
      true,
      'Злой',
    ],
    ['an id with no texts', { xstatusId: 'status_032' }, angry?.label ?? '', false, 'X-статус'],
    [
      'picture and balloon together',
      { xstatusId: 'status_020', xstatusBirthday: true },
      'Сплю',
      true,
      'X-статус',
    ],
  ])('%s', (_case, fields, pictureLabel, balloon, tooltip) => {
    renderList({
      entries: [entry(conversation('anna@veltra.example', { name: 'Anna', online: true, ...fields }))],
    });
    const slot = mark('Anna');
    expect(slot).toHaveAttribute('title', tooltip);
    if (/[а-я]/i.test(tooltip)) expect(slot).toHaveAttribute('lang', 'ru');
    const images = slot ? within(slot).queryAllByRole('img') : [];
    const names = images.map((image) => image.getAttribute('alt'));
    expect(names).toEqual([
      ...(pictureLabel ? [pictureLabel] : []),
      ...(balloon ? ['Birthday balloon'] : []),
    ]);
    if (balloon) {
      expect(within(slot as HTMLElement).getByRole('img', { name: 'Birthday balloon' })).toHaveAttribute(
        'src',
        catalogue.birthdayIcon(),
      );
    }
  });

  it('is absent for "Злой" without an id or balloon: the text is the standard status', () => {
    renderList({
      entries: [entry(conversation('anna@veltra.example', { name: 'Anna', statusText: 'Злой' }))],
    });
    expect(mark('Anna')).toBeNull();
  });
});

describe('selection', () => {
  const entries = [
    entry(conversation('anna@veltra.example', { name: 'Anna' })),
    entry(conversation('boris@veltra.example', { name: 'Boris' })),
  ];

  it('marks only the active row as current', () => {
    renderList({ entries, selectedJid: 'boris@veltra.example' });
    expect(rowOf('Boris')).toHaveAttribute('aria-current', 'true');
    expect(rowOf('Boris')).toHaveClass('contact-row--active');
    expect(rowOf('Anna')).not.toHaveAttribute('aria-current');
  });

  it.each([
    ['a click', async (user: ReturnType<typeof userEvent.setup>) => user.click(rowOf('Boris'))],
    [
      'Enter after tabbing to the row',
      async (user: ReturnType<typeof userEvent.setup>) => {
        await user.tab();
        await user.tab();
        await user.keyboard('{Enter}');
      },
    ],
    [
      'Space after tabbing to the row',
      async (user: ReturnType<typeof userEvent.setup>) => {
        await user.tab();
        await user.tab();
        await user.keyboard(' ');
      },
    ],
  ])('selects the conversation once on %s', async (_case, act) => {
    const user = userEvent.setup();
    const { onSelect } = renderList({ entries });
    await act(user);
    expect(onSelect.mock.calls).toEqual([['boris@veltra.example']]);
  });

  it("calls the owner's latest select callback", async () => {
    const user = userEvent.setup();
    const { rerender, props } = renderList({ entries });
    const later = vi.fn<(jid: string) => void>();
    rerender(<ContactList {...props} onSelect={later} />);
    await user.click(rowOf('Anna'));
    expect(later).toHaveBeenCalledWith('anna@veltra.example');
    expect(props.onSelect).not.toHaveBeenCalled();
  });
});

describe('rendering', () => {
  beforeEach(() => {
    vi.mocked(catalogue.contactStatusDisplay).mockClear();
  });

  it('re-renders only the row whose record changed', () => {
    const renders = vi.mocked(catalogue.contactStatusDisplay);
    const anna = entry(
      conversation('anna@veltra.example', { name: 'Anna' }),
      message('anna@veltra.example', OWN),
    );
    const boris = entry(conversation('boris@veltra.example', { name: 'Boris' }));
    const carl = entry(conversation('carl@veltra.example', { name: 'Carl' }));
    const { rerender, props } = renderList({ entries: [anna, boris, carl] });
    expect(renders).toHaveBeenCalledTimes(3);
    renders.mockClear();

    // A new entries array and a new select callback, as the owner builds them on every change.
    const typingBoris = entry({ ...boris.conversation, typing: true });
    act(() => {
      rerender(<ContactList {...props} entries={[anna, typingBoris, carl]} onSelect={vi.fn()} />);
    });
    expect(renders.mock.calls.map(([presence]) => (presence as ConversationRecord).jid)).toEqual([
      'boris@veltra.example',
    ]);
    expect(secondLine('Boris')).toBe('typing');
  });

  it('re-renders the rows whose active flag changed', () => {
    const renders = vi.mocked(catalogue.contactStatusDisplay);
    const entries = ['a', 'b', 'c'].map((local) => entry(conversation(`${local}@veltra.example`)));
    const { rerender, props } = renderList({ entries, selectedJid: 'a@veltra.example' });
    renders.mockClear();
    rerender(<ContactList {...props} selectedJid="c@veltra.example" />);
    expect(renders.mock.calls.map(([presence]) => (presence as ConversationRecord).jid).sort()).toEqual([
      'a@veltra.example',
      'c@veltra.example',
    ]);
  });
});
