import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../app/testHost';
import type { ConversationRecord } from '../host/clientTypes';
import { message } from '../store/testRecords';
import { composerCalls } from './testComposerCalls';
import { BOB, OWN_JID, renderChat, settle } from './testView';

vi.mock('./list/MessageList', () => import('./testDoubles'));
vi.mock('./composer/Composer', () => import('./testDoubles'));

afterEach(() => {
  delete window.veltra;
  composerCalls.focus.mockClear();
  composerCalls.stageFile.mockClear();
});

const MESSAGES = [
  message('m1', Date.UTC(2024, 0, 1, 9, 0), { body: 'hello' }),
  message('m2', Date.UTC(2024, 0, 1, 9, 1), { from: OWN_JID, to: BOB, body: 'mine' }),
];

const header = () => within(screen.getByRole('banner'));
const rejectWith = (text: string) => () => {
  throw new Error(text);
};

describe('the header', () => {
  it.each<[string, string, boolean, boolean]>([
    // what, jid, phone, own conversation
    ['a peer at desktop width', BOB, false, false],
    ['a peer at phone width', BOB, true, false],
    ['the own conversation', OWN_JID, false, true],
  ])('for %s', async (_what, jid, phone, own) => {
    const { onClose } = await renderChat({ jid, phone, record: { name: 'bob stone' } });
    expect(header().queryByRole('button', { name: 'Verify fingerprint' }) !== null).toBe(!own);
    expect(header().queryByRole('img', { name: 'Saved' }) !== null).toBe(own);
    if (!own) expect(header().getByText('B')).toBeInTheDocument();
    expect(header().getByRole('heading', { name: 'bob stone' })).toBeInTheDocument();
    expect(header().getByRole('button', { name: 'Search' })).toBeDisabled();
    expect(header().getByRole('button', { name: 'Profile' })).toBeDisabled();
    const close = header().queryByRole('button', { name: 'Close chat' });
    expect(close !== null).toBe(phone);
    if (close) {
      await userEvent.click(close);
      expect(onClose).toHaveBeenCalledTimes(1);
    }
  });

  it.each<[string, Partial<ConversationRecord>, string, string, string | null]>([
    ['a contact not online reads offline', { online: false, standardType: 'dnd' }, 'offline', 'dnd', null],
    [
      'an online contact with a standard status',
      { online: true, standardType: 'dnd' },
      'Не беспокоить',
      'dnd',
      'ru',
    ],
    [
      'an online contact without one: its status text',
      { online: true, statusType: 'xa', statusText: 'Обедаю' },
      'Обедаю',
      'xa',
      'ru',
    ],
    ['an online contact with nothing more', { online: true, statusType: '' }, 'В сети', 'online', 'ru'],
  ])('status line: %s', async (_what, record, label, alt, lang) => {
    await renderChat({ record });
    const text = header().getByText(label);
    if (lang === null) expect(text).not.toHaveAttribute('lang');
    else expect(text).toHaveAttribute('lang', lang);
    expect(header().getByRole('img', { name: alt })).toHaveAttribute('width', '14');
  });

  it('shows the x-status picture beside the name', async () => {
    await renderChat({ record: { online: true, xstatusId: 'status_015', xstatusBirthday: true } });
    expect(header().getByRole('img', { name: 'Пью кофе' })).toBeInTheDocument();
    expect(header().getByRole('img', { name: 'Birthday balloon' })).toBeInTheDocument();
  });
});

async function openDeleteChat() {
  const more = header().getByRole('button', { name: 'More' });
  await userEvent.click(more);
  expect(more).toHaveAttribute('aria-expanded', 'true');
  await userEvent.click(screen.getByRole('menuitem', { name: 'Удалить чат' }));
  expect(screen.queryByRole('menu')).toBeNull();
  return screen.getByRole('alertdialog');
}

describe('deleting the chat', () => {
  it('asks first, with Cancel focused, and says it is deleted on both sides', async () => {
    const { fake } = await renderChat();
    const dialog = await openDeleteChat();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toHaveFocus();
    expect(dialog).toHaveTextContent('for both of you');
    expect(dialog).toHaveTextContent("on Bob Stone's side");
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('client_delete_conversation')).toEqual([]);
  });

  it('is busy while the core works and closes when it is done', async () => {
    const answer = deferred<null>();
    const { fake } = await renderChat({ answers: { client_delete_conversation: () => answer.promise } });
    const dialog = await openDeleteChat();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete chat' }));
    expect(within(dialog).getByRole('button', { name: 'Deleting…' })).toBeDisabled();
    expect(fake.callsOf('client_delete_conversation')).toEqual([{ jid: BOB }]);
    await act(async () => {
      answer.resolve(null);
      await answer.promise;
    });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it("shows the core's refusal and keeps the chat", async () => {
    await renderChat({ answers: { client_delete_conversation: rejectWith('server refused the deletion') } });
    const dialog = await openDeleteChat();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete chat' }));
    await settle();
    expect(within(dialog).getByRole('alert')).toHaveTextContent('server refused the deletion');
    expect(within(dialog).getByRole('button', { name: 'Delete chat' })).toBeEnabled();
    expect(screen.getByRole('region', { name: 'Chat with Bob Stone' })).toBeInTheDocument();
  });

  it('the menu works by keyboard', async () => {
    await renderChat();
    // The composer takes the focus on the frame after opening; the user comes after that.
    await waitFor(() => {
      expect(screen.getByRole('textbox', { name: 'Message' })).toHaveFocus();
    });
    const more = header().getByRole('button', { name: 'More' });
    more.focus();
    await userEvent.keyboard('{Enter}');
    expect(screen.getByRole('menuitem', { name: 'Удалить чат' })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(more).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    const item = screen.getByRole('menuitem', { name: 'Удалить чат' });
    await userEvent.keyboard('{ArrowDown}');
    expect(item).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
  });
});

describe('retracting a message', () => {
  it.each<[string, (() => unknown) | undefined, boolean]>([
    ['confirmed and done', undefined, true],
    ['refused by the core', rejectWith('not connected'), false],
  ])('%s', async (_what, answer, removed) => {
    const { fake } = await renderChat({
      messages: MESSAGES,
      answers: answer ? { client_send_retract: answer } : {},
    });
    await userEvent.click(screen.getByRole('button', { name: 'Delete m2' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete this message for both of you?' });
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(fake.callsOf('client_send_retract')).toEqual([{ jid: BOB, messageId: 'm2' }]);
    if (removed) expect(screen.queryByRole('alertdialog')).toBeNull();
    else expect(within(dialog).getByRole('alert')).toHaveTextContent('not connected');
  });

  it('a dialog opened before the first frame keeps its focus', async () => {
    const frames: FrameRequestCallback[] = [];
    const spy = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    try {
      await renderChat({ messages: MESSAGES });
      await userEvent.click(screen.getByRole('button', { name: 'Delete m2' }));
      const cancel = within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' });
      act(() => {
        for (const frame of frames.splice(0)) frame(0);
      });
      expect(cancel).toHaveFocus();
    } finally {
      spy.mockRestore();
    }
  });

  it('Cancel retracts nothing', async () => {
    const { fake } = await renderChat({ messages: MESSAGES });
    await userEvent.click(screen.getByRole('button', { name: 'Delete m2' }));
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('client_send_retract')).toEqual([]);
  });
});

describe('reply and edit targets', () => {
  const targets = () => screen.getByTestId('composer-targets').textContent;

  it('one at a time, handed to both the list and the composer with the message', async () => {
    await renderChat({ messages: MESSAGES });
    await userEvent.click(screen.getByRole('button', { name: 'Reply m1' }));
    expect(targets()).toBe('reply:m1=hello edit:null=-');
    expect(screen.getByTestId('list-targets')).toHaveTextContent('reply:m1 edit:null');
    await userEvent.click(screen.getByRole('button', { name: 'Edit m2' }));
    expect(targets()).toBe('reply:null=- edit:m2=mine');
    await userEvent.click(screen.getByRole('button', { name: 'Reply m1' }));
    expect(targets()).toBe('reply:m1=hello edit:null=-');
    await userEvent.click(screen.getByRole('button', { name: 'Leave reply or edit' }));
    expect(targets()).toBe('reply:null=- edit:null=-');
  });

  it.each<[string, string, string, string]>([
    // what, button that sets the target, retracted message, targets afterwards
    ['retracting the edited message ends edit mode', 'Edit m2', 'm2', 'reply:null=- edit:null=-'],
    ['retracting the answered message ends reply mode', 'Reply m2', 'm2', 'reply:null=- edit:null=-'],
    ['retracting another message keeps the target', 'Reply m1', 'm2', 'reply:m1=hello edit:null=-'],
  ])('%s', async (_what, setTarget, retracted, after) => {
    await renderChat({ messages: MESSAGES });
    await userEvent.click(screen.getByRole('button', { name: setTarget }));
    await userEvent.click(screen.getByRole('button', { name: `Delete ${retracted}` }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    expect(targets()).toBe(after);
  });

  it('a refused retraction keeps the target', async () => {
    await renderChat({ messages: MESSAGES, answers: { client_send_retract: rejectWith('not connected') } });
    await userEvent.click(screen.getByRole('button', { name: 'Edit m2' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete m2' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    expect(targets()).toBe('reply:null=- edit:m2=mine');
  });
});

describe('list requests', () => {
  it("shows a refused retry's text, and a successful one shows none", async () => {
    let refuse = true;
    const { fake } = await renderChat({
      messages: MESSAGES,
      answers: {
        client_resend_message: () => {
          if (refuse) throw new Error('no key for bob@example.org');
          return null;
        },
      },
    });
    await userEvent.click(screen.getByRole('button', { name: 'Retry m2' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('no key for bob@example.org');
    refuse = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry m2' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.callsOf('client_resend_message')).toEqual([
      { jid: BOB, messageId: 'm2' },
      { jid: BOB, messageId: 'm2' },
    ]);
  });

  it('reaching the bottom clears the new-message marks', async () => {
    const { fake } = await renderChat({ messages: MESSAGES });
    await userEvent.click(screen.getByRole('button', { name: 'Reached bottom' }));
    expect(fake.callsOf('client_clear_new_messages')).toEqual([{ jid: BOB }]);
  });

  it('the composer takes the focus when the view opens', async () => {
    await renderChat();
    await waitFor(() => {
      expect(screen.getByRole('textbox', { name: 'Message' })).toHaveFocus();
    });
  });
});

describe('Escape', () => {
  function pressEscape(target: Element): boolean {
    const heard: { prevented: boolean | null } = { prevented: null };
    const seen = (event: KeyboardEvent) => {
      heard.prevented = event.defaultPrevented;
    };
    window.addEventListener('keydown', seen);
    fireEvent.keyDown(target, { key: 'Escape' });
    window.removeEventListener('keydown', seen);
    // A listener on the window never hearing it means it was taken too.
    return heard.prevented ?? true;
  }

  const menuOpen = () => screen.queryByRole('menu') !== null;
  const panelOpen = () => screen.queryByRole('region', { name: 'Verify E2E key' }) !== null;

  it.each<[string, boolean, boolean, 'menu' | 'body', boolean, boolean, boolean]>([
    // what, open menu, open panel, focus, taken, menu after, panel after
    ['nothing open: left to the layout', false, false, 'body', false, false, false],
    ['the menu, focus inside it', true, false, 'menu', true, false, false],
    ['the menu, focus elsewhere', true, false, 'body', true, false, false],
    ['the menu over the open panel: only the menu', true, true, 'menu', true, false, true],
    ['the panel', false, true, 'body', true, false, false],
  ])('%s', async (_what, withMenu, withPanel, focus, taken, menuAfter, panelAfter) => {
    await renderChat();
    if (withPanel) await userEvent.click(header().getByRole('button', { name: 'Verify fingerprint' }));
    if (withMenu) await userEvent.click(header().getByRole('button', { name: 'More' }));
    const target = focus === 'menu' ? screen.getByRole('menuitem') : document.body;
    expect(pressEscape(target)).toBe(taken);
    expect(menuOpen()).toBe(menuAfter);
    expect(panelOpen()).toBe(panelAfter);
  });

  it('a dialog over the open panel takes it alone', async () => {
    await renderChat({ messages: MESSAGES });
    await userEvent.click(header().getByRole('button', { name: 'Verify fingerprint' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete m2' }));
    expect(pressEscape(screen.getByRole('button', { name: 'Cancel' }))).toBe(true);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(panelOpen()).toBe(true);
  });
});

describe('dropping a file', () => {
  function files(...list: File[]) {
    return { length: list.length, item: (index: number) => list[index] ?? null };
  }
  const area = () => {
    const list = screen.getByTestId('message-list');
    if (!list.parentElement) throw new Error('the list has no area');
    return list.parentElement;
  };
  const overlay = () => screen.queryByText('Drop to send a file');

  it('shows the overlay only for files, across the children, and stages the first file', async () => {
    await renderChat({ messages: MESSAGES });
    const first = new File(['a'], 'a.png', { type: 'image/png' });
    const second = new File(['b'], 'b.txt', { type: 'text/plain' });
    const withFiles = { dataTransfer: { types: ['Files'], files: files(first, second), dropEffect: 'none' } };
    fireEvent.dragEnter(area(), { dataTransfer: { types: ['text/plain'], files: files() } });
    expect(overlay()).toBeNull();

    fireEvent.dragEnter(area(), withFiles);
    expect(overlay()).toBeInTheDocument();
    const child = screen.getByText('hello');
    fireEvent.dragEnter(child, withFiles);
    fireEvent.dragLeave(area(), withFiles);
    expect(overlay()).toBeInTheDocument();
    fireEvent.dragLeave(child, withFiles);
    expect(overlay()).toBeNull();

    fireEvent.dragEnter(area(), withFiles);
    fireEvent.drop(child, withFiles);
    expect(overlay()).toBeNull();
    expect(composerCalls.stageFile.mock.calls).toEqual([[first]]);
  });
});
