import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import type { MessageListProps } from '../contracts';
import { installFakeHost } from '../../test/fakeHost';
import { MessageList } from './MessageList';

// Each body drawn once per render of its row: counting the drawings counts row renders.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock('./MessageText', async (importOriginal) => {
  const original = await importOriginal<typeof import('./MessageText')>();
  return {
    MessageText: (props: { text: string }) => {
      drawn.set(props.text, (drawn.get(props.text) ?? 0) + 1);
      return original.MessageText(props);
    },
  };
});

const OWN = 'me@example.org';
const PEER = 'alice@example.org';
const ROW_PX = 40;
const VIEW_PX = 400;

// jsdom lays nothing out: the region gets a height, rows a fixed one, the content the list's height.
beforeEach(() => {
  drawn.clear();
  const isRegion = (element: Element) => element.classList.contains('message-list');
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return isRegion(this) ? VIEW_PX : 0;
  });
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
    return isRegion(this) ? 600 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('message-list__slot') ? ROW_PX : 0;
  });
  vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
    const inner = isRegion(this) ? this.querySelector<HTMLElement>('.message-list__inner') : null;
    return Math.max(VIEW_PX, Number.parseFloat(inner?.style.height ?? '0') || 0);
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
  };
});

function message(index: number, overrides: Partial<MessageRecord> = {}): MessageRecord {
  return {
    id: `m${index}`,
    from: PEER,
    to: OWN,
    body: `text ${index}`,
    timestamp: new Date(2024, 5, 1, 10, 0).getTime() + index * 60_000,
    arrival: index,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: false,
    ...overrides,
  };
}

function own(index: number, overrides: Partial<MessageRecord> = {}): MessageRecord {
  return message(index, { from: OWN, to: PEER, ...overrides });
}

function props(messages: MessageRecord[], overrides: Partial<MessageListProps> = {}): MessageListProps {
  return {
    jid: PEER,
    name: 'Alice',
    ownJid: OWN,
    self: false,
    messages,
    byId: new Map(messages.map((each) => [each.id, each])),
    replyTarget: null,
    editTarget: null,
    onReply: vi.fn(),
    onEdit: vi.fn(),
    onRequestRetract: vi.fn(),
    onRetry: vi.fn(),
    onReachedBottom: vi.fn(),
    onLoadOlder: vi.fn(() => Promise.resolve({ added: 0, beginning: true })),
    ...overrides,
  };
}

function row(id: string): HTMLElement {
  const element = document.querySelector<HTMLElement>(`[data-message-id="${id}"]`);
  if (!element) throw new Error(`row ${id} is not mounted`);
  return element;
}

function region(): HTMLElement {
  return screen.getByRole('log');
}

// The browser tells the page of every scroll position change in the next frame; jsdom does not.
async function frames(count: number) {
  for (let frame = 0; frame < count; frame += 1) {
    await act(async () => {
      fireEvent.scroll(region());
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
  }
}

async function open(list: MessageListProps) {
  const view = render(<MessageList {...list} />);
  await frames(4);
  return view;
}

function scrollTo(top: number) {
  act(() => {
    region().scrollTop = top;
    fireEvent.scroll(region());
  });
}

describe('the message list', () => {
  it('asks for older messages when the list does not fill the view and says where it begins', async () => {
    const load = vi.fn(() => Promise.resolve({ added: 0, beginning: true }));
    render(<MessageList {...props([message(1), message(2)], { onLoadOlder: load })} />);
    expect(await screen.findByText('Beginning of the conversation')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
    await frames(3);
    expect(load).toHaveBeenCalledTimes(1);
    // The row is an item of its own: no message reads it, and the count covers it.
    const items = screen.getAllByRole('listitem');
    expect(
      items.map((item) => [item.getAttribute('aria-posinset'), item.getAttribute('aria-setsize')]),
    ).toEqual([
      ['1', '3'],
      ['2', '3'],
      ['3', '3'],
    ]);
    expect(items[0]?.textContent).toBe('Beginning of the conversation');
    expect(items.slice(1).some((item) => item.textContent.includes('Beginning'))).toBe(false);
  });

  it('shows why older messages did not come, and Retry asks again', async () => {
    let answer: () => Promise<{ added: number; beginning: boolean }> = () =>
      Promise.reject(new Error('older messages come from the server, which cannot be reached now'));
    const load = vi.fn(() => answer());
    render(<MessageList {...props([message(1)], { onLoadOlder: load })} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('cannot be reached now');
    answer = () => Promise.resolve({ added: 0, beginning: true });
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Beginning of the conversation')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('says when there are no messages', () => {
    render(<MessageList {...props([])} />);
    expect(screen.getByText('No messages yet')).toBeInTheDocument();
  });

  it.each([
    ['sending', 'sending', null, false],
    ['sent', 'sent', '1', false],
    ['delivered', 'delivered', '2', false],
    ['read', 'read', '2', false],
    ['failed', null, null, true],
  ] as const)('an own message that is %s', (status, tick, ticks, retry) => {
    const onRetry = vi.fn();
    render(<MessageList {...props([own(1, { status })], { onRetry })} />);
    const own1 = row('m1');
    expect(own1.dataset.status).toBe(status);
    const marks = within(own1).queryAllByRole('img');
    expect(marks.map((mark) => mark.getAttribute('aria-label'))).toEqual(tick === null ? [] : [tick]);
    if (ticks !== null) expect(marks[0]?.dataset.ticks).toBe(ticks);
    expect(marks[0]?.classList.contains('message__tick--read') ?? false).toBe(status === 'read');
    const button = within(own1).queryByRole('button', { name: 'Retry sending' });
    expect(button !== null).toBe(retry);
    if (button) {
      fireEvent.click(button);
      expect(onRetry).toHaveBeenCalledWith('m1');
    }
  });

  it('shows why a send failed beside Retry', () => {
    render(
      <MessageList {...props([own(1, { status: 'failed', failureReason: 'no key for bob@localhost' })])} />,
    );
    const own1 = row('m1');
    expect(within(own1).getByText('no key for bob@localhost')).toBeInTheDocument();
    expect(within(own1).getByRole('button', { name: 'Retry sending' })).toBeInTheDocument();
  });

  it.each([
    ['a text', {}, ['Reply', 'Edit', 'Delete']],
    ['a voice note', { hasMedia: true, mediaKind: 'voice' }, ['Reply', 'Delete']],
    ['a picture', { hasMedia: true, mediaKind: 'image' }, ['Reply', 'Delete']],
  ] as const)('an own %s offers %j', (_case, change, actions) => {
    render(<MessageList {...props([own(1, change)])} />);
    const offered = within(row('m1'))
      .queryAllByRole('button')
      .map((button) => button.getAttribute('aria-label'))
      .filter((label) => label !== null && ['Reply', 'Edit', 'Delete'].includes(label));
    expect(offered).toEqual(actions);
  });

  it('lays out each text in the direction of its own script', () => {
    render(<MessageList {...props([message(1, { body: 'שלום, מה שלומך?' })])} />);
    expect(within(row('m1')).getByText('שלום, מה שלומך?').closest('p')).toHaveAttribute('dir', 'auto');
  });

  it.each([
    ['an own text', own(1, { body: 'see https://example.org' }), ['Copy', 'Reply', 'Edit', 'Delete']],
    ['their text', message(1), ['Copy', 'Reply']],
    ['an own picture', own(1, { hasMedia: true, mediaKind: 'image' }), ['Reply', 'Delete']],
  ] as const)('a right-click on %s opens its own menu: %j', (_case, record, labels) => {
    const list = props([record]);
    render(<MessageList {...list} />);
    const click = new MouseEvent('contextmenu', {
      bubbles: true,
      cancelable: true,
      clientX: 50,
      clientY: 60,
    });
    act(() => {
      row('m1').dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    const menu = screen.getByRole('menu', { name: 'Message' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((item) => item.textContent),
    ).toEqual(labels);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Reply' }));
    expect(list.onReply).toHaveBeenCalledWith('m1');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes the message menu with Escape and nothing else sees the key', () => {
    const onKey = vi.fn();
    document.addEventListener('keydown', onKey);
    render(<MessageList {...props([own(1)])} />);
    fireEvent.contextMenu(row('m1'));
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onKey).not.toHaveBeenCalled();
    document.removeEventListener('keydown', onKey);
  });

  it('marks nothing on messages from the other side', () => {
    render(<MessageList {...props([message(1)])} />);
    expect(row('m1').dataset.status).toBeUndefined();
    expect(within(row('m1')).queryAllByRole('img')).toEqual([]);
    expect(within(row('m1')).getByText('Alice')).toBeInTheDocument();
  });

  it.each([
    [
      'found',
      [message(1, { body: 'first line\nsecond line' }), own(2, { replyTo: 'm1' })],
      ['alice', 'first line'],
    ],
    ['not loaded', [own(2, { replyTo: 'gone' })], ['message', '…']],
  ])('quotes a replied message that is %s', (_case, messages, [author, text]) => {
    render(<MessageList {...props(messages)} />);
    const quote = row('m2').querySelector('.message__quote');
    expect(quote?.textContent).toBe(`${author}${text}`);
  });

  it.each([
    ['came encrypted', true, false],
    ['came in the clear', false, true],
    ['was stored by an older build', null, false],
  ] as const)(
    'marks "Not encrypted" only on a message of the other side that %s',
    (_case, encrypted, marked) => {
      render(<MessageList {...props([message(1, { encrypted }), own(2, { encrypted: false })])} />);
      expect(within(row('m1')).queryByText('Not encrypted') !== null).toBe(marked);
      expect(within(row('m2')).queryByText('Not encrypted')).toBeNull();
    },
  );

  it('marks "Signature not verified" where the signature could not be verified', () => {
    render(<MessageList {...props([message(1, { signatureUnverified: true }), message(2)])} />);
    expect(within(row('m1')).getByText('Signature not verified')).toBeInTheDocument();
    expect(within(row('m2')).queryByText('Signature not verified')).toBeNull();
  });

  it('shows a notice as the program’s own words: no author, no avatar, no actions', () => {
    const text = 'The encryption key of alice@example.org changed.';
    render(<MessageList {...props([message(1, { id: 'notice-1', from: '', notice: true, body: text })])} />);
    const notice = screen.getByRole('note');
    expect(notice).toHaveTextContent(text);
    expect(notice.closest('.message-row')?.querySelector('.message__author, .message__avatar')).toBeNull();
    expect(screen.queryByText('Alice')).toBeNull();
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('shows a retracted message as deleted, without actions', () => {
    render(<MessageList {...props([own(1, { body: '' })])} />);
    const deleted = within(row('m1')).getByText('Сообщение удалено');
    expect(deleted).toHaveAttribute('lang', 'ru');
    expect(within(row('m1')).queryAllByRole('button')).toEqual([]);
  });

  it('offers Reply on every message and Edit and Delete on own ones', () => {
    const onRequestRetract = vi.fn();
    const onEdit = vi.fn();
    const onReply = vi.fn();
    render(<MessageList {...props([message(1), own(2)], { onRequestRetract, onEdit, onReply })} />);
    const names = (id: string) =>
      within(row(id))
        .getAllByRole('button')
        .map((button) => button.getAttribute('aria-label'));
    expect(names('m1')).toEqual(['Reply']);
    expect(names('m2')).toEqual(['Reply', 'Edit', 'Delete']);
    fireEvent.click(within(row('m2')).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(row('m2')).getByRole('button', { name: 'Edit' }));
    fireEvent.click(within(row('m1')).getByRole('button', { name: 'Reply' }));
    expect([onRequestRetract.mock.calls, onEdit.mock.calls, onReply.mock.calls]).toEqual([
      [['m2']],
      [['m2']],
      [['m1']],
    ]);
  });

  it('draws links as links to the desktop opener and everything else as text', () => {
    render(
      <MessageList
        {...props([message(1, { body: 'go https://example.org/a. or javascript:alert(1) <b>x</b>' })])}
      />,
    );
    const link = within(row('m1')).getByRole('link');
    expect(link).toHaveAttribute('href', 'https://example.org/a');
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noopener noreferrer');
    expect(row('m1').querySelector('b')).toBeNull();
    expect(row('m1').textContent).toContain('javascript:alert(1) <b>x</b>');
  });

  it('shows a media message as a card with its cleaned file name', () => {
    render(
      <MessageList
        {...props([
          message(1, { body: '[file]', hasMedia: true, mediaKind: 'file', mediaName: 'cv\u202Efdp.exe' }),
        ])}
      />,
    );
    expect(within(row('m1')).getByRole('button', { name: 'Download cvfdp.exe' })).toHaveTextContent(
      'cvfdp.exe',
    );
  });

  it('plays a voice note read by its handle, without asking the channel for bytes', async () => {
    const host = installFakeHost(() => Promise.resolve(null));
    const read = vi.fn(() =>
      Promise.resolve({ ok: true, status: 200, arrayBuffer: () => Promise.resolve(new ArrayBuffer(3)) }),
    );
    vi.stubGlobal('fetch', read);
    const createObjectUrl = Object.getOwnPropertyDescriptor(URL, 'createObjectURL');
    URL.createObjectURL = vi.fn(() => 'blob:http://localhost/1');
    try {
      render(
        <MessageList
          {...props([
            message(1, {
              body: '[voice message]',
              hasMedia: true,
              mediaDuration: 7,
              mediaMime: 'audio/ogg',
              mediaSource: 'veltra-media:ab.cd',
            }),
          ])}
        />,
      );
      expect(
        await within(row('m1')).findByRole('button', { name: 'Voice message 0:07' }),
      ).toBeInTheDocument();
      expect(read).toHaveBeenCalledWith('veltra-media:ab.cd');
      expect(row('m1').querySelector('audio')?.getAttribute('src')).toBe('blob:http://localhost/1');
      expect(host.invoke).not.toHaveBeenCalled();
    } finally {
      host.remove();
      vi.unstubAllGlobals();
      if (createObjectUrl) Object.defineProperty(URL, 'createObjectURL', createObjectUrl);
      else Reflect.deleteProperty(URL, 'createObjectURL');
    }
  });

  it('puts day separators, the new-messages divider and the edited mark where they belong', () => {
    const now = Date.now();
    const messages = [
      message(1, { timestamp: now - 86_400_000 * 3 }),
      message(2, { timestamp: now, isNew: true, editOf: 'm2-old' }),
      message(3, { timestamp: now, isNew: true }),
    ];
    render(<MessageList {...props(messages)} />);
    expect(screen.getAllByRole('separator').map((separator) => separator.textContent)).toEqual([
      expect.not.stringMatching(/Today|Yesterday|New messages/),
      'Today',
      'New messages',
    ]);
    expect(within(row('m2')).getByTitle('edited')).toHaveTextContent('(edited)');
  });
});

describe('long lists', () => {
  const history = Array.from({ length: 200 }, (_, index) => message(index));

  it('opens at the newest message and builds only the rows near it', async () => {
    await open(props(history));
    expect(region().scrollTop + VIEW_PX).toBeGreaterThanOrEqual(region().scrollHeight);
    expect(row('m199')).toBeInTheDocument();
    expect(document.querySelector('[data-message-id="m0"]')).toBeNull();
    expect(document.querySelectorAll('[data-message-id]').length).toBeLessThan(40);
  });

  it('keeps the row holding focus when it scrolls out of view', async () => {
    await open(props(history));
    act(() => {
      within(row('m199')).getByRole('button', { name: 'Reply' }).focus();
    });
    fireEvent.wheel(region(), { deltaY: -100 });
    scrollTo(0);
    expect(row('m0')).toBeInTheDocument();
    expect(row('m199')).toContainElement(document.activeElement as HTMLElement);
    expect(document.querySelector('[data-message-id="m100"]')).toBeNull();
  });

  it('re-renders only the row whose record changed', async () => {
    const messages = history.slice(0, 5);
    const { rerender } = render(<MessageList {...props(messages)} />);
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    drawn.clear();
    const changed = messages.map((each) =>
      each.id === 'm2' ? { ...each, markedRead: true, body: 'text 2' } : each,
    );
    rerender(<MessageList {...props(changed)} />);
    expect(Object.fromEntries(drawn)).toEqual({ 'text 2': 1 });
  });

  it('stays where the user scrolled when a message arrives, and reports coming back to the bottom', async () => {
    const onReachedBottom = vi.fn();
    const { rerender } = await open(props(history, { onReachedBottom }));
    fireEvent.wheel(region(), { deltaY: -300 });
    scrollTo(1000);
    const arrived = [...history, message(200, { isNew: true })];
    rerender(<MessageList {...props(arrived, { onReachedBottom })} />);
    await frames(3);
    expect(region().scrollTop).toBe(1000);
    expect(onReachedBottom).not.toHaveBeenCalled();
    const bottom = region().scrollHeight - VIEW_PX;
    scrollTo(bottom - 5);
    expect(onReachedBottom).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a key that scrolls up', () => fireEvent.keyDown(region(), { key: 'PageUp' })],
    ['a press on the scroll bar', () => fireEvent.pointerDown(region())],
    ['a wheel turned up', () => fireEvent.wheel(region(), { deltaY: -120 })],
    [
      'a scroll nothing in the page asked for',
      () => {
        scrollTo(500);
      },
    ],
  ])('takes %s for the user scrolling away', async (_case, start) => {
    const onReachedBottom = vi.fn();
    const { rerender } = await open(props(history, { onReachedBottom }));
    act(() => {
      start();
    });
    const before = region().scrollTop;
    rerender(<MessageList {...props([...history, message(200)], { onReachedBottom })} />);
    await frames(3);
    expect(region().scrollTop).toBe(before);
    scrollTo(region().scrollHeight - VIEW_PX);
    expect(onReachedBottom).toHaveBeenCalledTimes(1);
  });

  it('follows a message arriving at the bottom', async () => {
    const { rerender } = await open(props(history));
    rerender(<MessageList {...props([...history, message(200)])} />);
    await frames(4);
    expect(region().scrollTop + VIEW_PX).toBeGreaterThanOrEqual(region().scrollHeight);
    expect(row('m200')).toBeInTheDocument();
  });
});
