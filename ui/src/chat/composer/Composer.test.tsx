import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRef, useState, type RefObject } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import type { ComposerHandle } from '../contracts';
import { Composer, FILE_SEND_FAILED } from './Composer';
import { FILES_UNAVAILABLE_TITLE } from './composerRules';
import { clearAllDrafts } from './drafts';

const ANNA = 'anna@veltra.example';
const BORIS = 'boris@veltra.example';
const OWN = 'me@veltra.example';

function message(change: Partial<MessageRecord> & { id: string }): MessageRecord {
  return {
    from: ANNA,
    to: OWN,
    body: '',
    timestamp: 0,
    arrival: 0,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: false,
    ...change,
  };
}

const THEIRS = message({ id: 'm1', body: 'Are you coming?\nTell me soon' });
const MINE = message({ id: 'o1', from: OWN, to: ANNA, body: 'See you at 5' });
const MINE_TOO = message({ id: 'o2', from: OWN, to: ANNA, body: 'Bring the map' });
const HELD = new Map([THEIRS, MINE, MINE_TOO].map((record) => [record.id, record]));

interface HarnessProps {
  jid?: string;
  name?: string;
  self?: boolean;
  online?: boolean;
  typing?: boolean;
  onSendFile?: (file: File, caption: string | null) => Promise<void>;
  handle?: RefObject<ComposerHandle | null>;
}

/** Stands in for the chat view: it owns the reply and edit targets and offers the list's actions. */
function Harness({
  jid = ANNA,
  name = 'Anna',
  self = false,
  online = true,
  typing = false,
  onSendFile,
  handle,
}: HarnessProps) {
  const [replyTarget, setReplyTarget] = useState<string | null>(null);
  const [editTarget, setEditTarget] = useState<string | null>(null);
  return (
    <>
      {[THEIRS, MINE, MINE_TOO].map((record) => (
        <span key={record.id}>
          <button
            type="button"
            onClick={() => {
              setEditTarget(null);
              setReplyTarget(record.id);
            }}
          >
            {`reply ${record.id}`}
          </button>
          <button
            type="button"
            onClick={() => {
              setReplyTarget(null);
              setEditTarget(record.id);
            }}
          >
            {`edit ${record.id}`}
          </button>
        </span>
      ))}
      <Composer
        ref={handle}
        jid={jid}
        name={name}
        ownJid={OWN}
        self={self}
        online={online}
        typing={typing}
        replyTarget={replyTarget}
        editTarget={editTarget}
        replyMessage={replyTarget === null ? undefined : HELD.get(replyTarget)}
        editMessage={editTarget === null ? undefined : HELD.get(editTarget)}
        onClearTargets={() => {
          setReplyTarget(null);
          setEditTarget(null);
        }}
        {...(onSendFile ? { onSendFile } : {})}
      />
    </>
  );
}

interface Pending {
  command: string;
  args: unknown;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** A host whose sends wait until the test answers them; everything else succeeds at once. */
function sendingHost() {
  const pending: Pending[] = [];
  const host: FakeHost = installFakeHost((command, args) =>
    command.startsWith('client_send_')
      ? new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }))
      : Promise.resolve(null),
  );
  const calls = (prefix: string) =>
    host.invoke.mock.calls
      .filter(([command]) => command.startsWith(prefix))
      .map(([command, args]) => [command, args]);
  return { host, pending, sends: () => calls('client_send_'), notes: () => calls('client_note_composing') };
}

/** Lets answered commands reach the composer. */
async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const field = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'Message text' });
const sendButton = () => screen.getByRole('button', { name: /^(Send|Save edit)$/ });
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const enter = (init: KeyboardEventInit & { keyCode?: number } = {}) =>
  fireEvent.keyDown(field(), { key: 'Enter', ...init });
const press = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));

const picture = () => new File([new Uint8Array(2048)], 'cat.png', { type: 'image/png' });
const paper = () => new File(['%PDF'], 'report\u202efdp.exe', { type: 'application/pdf' });

let host: ReturnType<typeof sendingHost>;
const createObjectURL = vi.fn<(blob: Blob) => string>(() => 'blob:preview-1');
const revokeObjectURL = vi.fn<(url: string) => void>();

beforeEach(() => {
  host = sendingHost();
  Object.assign(URL, { createObjectURL, revokeObjectURL });
  createObjectURL.mockClear();
  revokeObjectURL.mockClear();
});

afterEach(() => {
  host.host.remove();
  clearAllDrafts();
});

describe('sending text', () => {
  it.each([
    ['a message', null, ['client_send_message', { jid: ANNA, text: 'on my way' }]],
    ['a reply', 'reply m1', ['client_send_reply', { jid: ANNA, text: 'on my way', replyTo: 'm1' }]],
    ['an edit', 'edit o1', ['client_send_edit', { jid: ANNA, messageId: 'o1', text: 'on my way' }]],
  ] as const)('%s goes to its command, trimmed', async (_case, action, call) => {
    render(<Harness />);
    if (action !== null) press(action);
    type('  on my way \n');
    enter();
    expect(host.sends()).toEqual([call]);
    host.pending[0]?.resolve(null);
    await settle();
    expect(screen.queryByRole('group', { name: /Reply|Editing message/ })).toBeNull();
  });

  it.each([
    ['Enter', () => enter()],
    ['the send button', () => fireEvent.click(sendButton())],
  ])('blanks are not sent with %s, and the button stays disabled', (_case, trigger) => {
    render(<Harness />);
    type('  \n ');
    expect(sendButton()).toBeDisabled();
    trigger();
    expect(host.sends()).toEqual([]);
  });

  it('is impossible offline: field and button disabled', () => {
    render(<Harness online={false} />);
    expect(field()).toBeDisabled();
    expect(sendButton()).toBeDisabled();
  });

  it.each([
    ['Shift+Enter', { shiftKey: true }],
    ['Enter confirming an input method', { isComposing: true }],
    ['Enter under an input method (key code 229)', { keyCode: 229 }],
  ])('%s does not send and keeps its default', (_case, init) => {
    render(<Harness />);
    type('こんにちは');
    expect(enter(init)).toBe(true);
    expect(host.sends()).toEqual([]);
  });

  it('a plain Enter sends and takes the key (no newline)', () => {
    render(<Harness />);
    type('hi');
    expect(enter()).toBe(false);
    expect(host.sends()).toHaveLength(1);
  });

  it('a second Enter or click while the send runs sends nothing', async () => {
    render(<Harness />);
    type('once');
    enter();
    enter();
    fireEvent.click(sendButton());
    expect(host.sends()).toHaveLength(1);
    host.pending[0]?.resolve(null);
    await settle();
    type('twice');
    enter();
    expect(host.sends()).toHaveLength(2);
  });

  it('two Enters before the page redraws send once', () => {
    render(<Harness />);
    type('once');
    act(() => {
      enter();
      enter();
    });
    expect(host.sends()).toHaveLength(1);
  });

  it.each([
    ['unchanged, it empties', 'hi', ''],
    ['typed on meanwhile, it keeps the new text', 'hi there', 'hi there'],
  ])('after the send, when the field is %s', async (_case, typedOn, left) => {
    render(<Harness />);
    type('hi');
    enter();
    type(typedOn);
    host.pending[0]?.resolve(null);
    await settle();
    expect(field().value).toBe(left);
  });

  it.each([
    ['reply', 'reply m1', /Replying to anna/],
    ['edit', 'edit o1', /Editing message/],
  ])(
    'a failed %s keeps the text and the mode and shows the core’s text until dismissed',
    async (_case, action, bar) => {
      render(<Harness />);
      press(action);
      type('try again');
      enter();
      host.pending[0]?.reject('no key for the peer');
      await settle();
      expect(field().value).toBe('try again');
      expect(screen.getByText(bar)).toBeInTheDocument();
      expect(screen.getByRole('alert')).toHaveTextContent('no key for the peer');
      press('Dismiss');
      expect(screen.queryByRole('alert')).toBeNull();
      enter();
      expect(host.sends()).toHaveLength(2);
    },
  );
});

describe('edit mode and drafts', () => {
  it('entering shows the body, saving brings the draft and the normal placeholder back', async () => {
    render(<Harness />);
    type('half-written');
    press('edit o1');
    expect(field().value).toBe('See you at 5');
    expect(field()).toHaveAttribute('placeholder', 'Edit message…');
    expect(sendButton()).toHaveAccessibleName('Save edit');
    type('See you at 6');
    enter();
    host.pending[0]?.resolve(null);
    await settle();
    expect(field().value).toBe('half-written');
    expect(field()).toHaveAttribute('placeholder', 'Message Anna');
    expect(sendButton()).toHaveAccessibleName('Send');
  });

  it('moving from one edit to another keeps the draft from before both', () => {
    render(<Harness />);
    type('draft');
    press('edit o1');
    press('edit o2');
    expect(field().value).toBe('Bring the map');
    press('Cancel');
    expect(field().value).toBe('draft');
  });

  it('Cancel leaves reply mode with the text kept', () => {
    render(<Harness />);
    press('reply m1');
    expect(screen.getByText('Replying to anna')).toBeInTheDocument();
    expect(screen.getByText('Are you coming?')).toBeInTheDocument();
    expect(field()).toHaveAttribute('placeholder', 'Reply to Anna…');
    type('yes');
    press('Cancel');
    expect(screen.queryByText('Replying to anna')).toBeNull();
    expect(field().value).toBe('yes');
  });

  it('survive switching to another conversation and back', () => {
    const { rerender, unmount } = render(<Harness jid={ANNA} />);
    type('for anna');
    rerender(<Harness jid={BORIS} name="Boris" />);
    expect(field().value).toBe('');
    type('for boris');
    unmount();
    render(<Harness jid={ANNA} />);
    expect(field().value).toBe('for anna');
  });

  it('an edit open while the chat closes leaves the draft, not the edited body', () => {
    const { unmount } = render(<Harness />);
    type('draft');
    press('edit o1');
    type('See you at 7');
    unmount();
    render(<Harness />);
    expect(field().value).toBe('draft');
  });

  it('a message sent just before the chat closed does not come back as a draft', async () => {
    const { unmount } = render(<Harness />);
    type('bye');
    enter();
    unmount();
    host.pending[0]?.resolve(null);
    await settle();
    render(<Harness />);
    expect(field().value).toBe('');
  });
});

describe('typing', () => {
  it('notes composing on every edit of the text, and only then', async () => {
    render(<Harness />);
    type('h');
    type('hi');
    press('edit o1');
    press('Cancel');
    enter();
    host.pending[0]?.resolve(null);
    await settle();
    expect(host.notes()).toEqual([
      ['client_note_composing', { jid: ANNA }],
      ['client_note_composing', { jid: ANNA }],
    ]);
  });

  it.each([
    [false, false, false],
    [true, false, true],
    [true, true, false],
  ])('typing %s in own conversation %s: notice shown %s', (typing, self, shown) => {
    render(<Harness typing={typing} self={self} />);
    const notice = screen.queryByRole('status');
    expect(notice !== null).toBe(shown);
    if (notice) expect(notice).toHaveTextContent('Anna is typing');
  });
});

/** The layout's own Escape handler, as the page has it: it ignores an Escape taken inside. */
function layoutEscapes() {
  const seen: boolean[] = [];
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') seen.push(event.defaultPrevented);
  };
  window.addEventListener('keydown', onKey);
  return {
    seen,
    stop: () => {
      window.removeEventListener('keydown', onKey);
    },
  };
}

describe('Escape in the composer', () => {
  const handle = createRef<ComposerHandle>();
  const open = {
    menu: () => {
      press('Attach');
    },
    edit: () => {
      press('edit o1');
    },
    reply: () => {
      press('reply m1');
    },
    file: () => {
      act(() => {
        handle.current?.stageFile(paper());
      });
    },
  };
  const state = () => ({
    menu: screen.queryByRole('menu') !== null,
    edit: screen.queryByText('Editing message') !== null,
    reply: screen.queryByText(/Replying to/) !== null,
    file: screen.queryByRole('group', { name: 'Attachment' }) !== null,
  });

  it.each([
    ['the menu first', ['file', 'edit', 'menu'], { menu: false, edit: true, reply: false, file: true }, true],
    ['then edit mode', ['file', 'edit'], { menu: false, edit: false, reply: false, file: true }, true],
    ['then reply mode', ['file', 'reply'], { menu: false, edit: false, reply: false, file: true }, true],
    ['then the staged file', ['file'], { menu: false, edit: false, reply: false, file: false }, true],
    ['nothing open: the layout gets it', [], { menu: false, edit: false, reply: false, file: false }, false],
  ] as const)('closes %s', (_case, opened, after, taken) => {
    render(<Harness handle={handle} />);
    for (const thing of opened) open[thing]();
    const layout = layoutEscapes();
    const target = screen.queryByRole('menu') ? document.activeElement : field();
    fireEvent.keyDown(target ?? field(), { key: 'Escape' });
    layout.stop();
    expect(state()).toEqual(after);
    expect(layout.seen).toEqual(taken ? [] : [false]);
  });

  it('leaving edit mode brings the draft back', () => {
    render(<Harness />);
    type('draft');
    press('edit o1');
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(field().value).toBe('draft');
  });
});

describe('the attach menu', () => {
  it('opens on the first usable entry, moves with the arrows and closes with Escape on its button', () => {
    render(<Harness />);
    press('Attach');
    const voice = screen.getByRole('menuitem', { name: /Voice message/ });
    const image = screen.getByRole('menuitem', { name: /Image/ });
    const file = screen.getByRole('menuitem', { name: /File/ });
    expect(voice).toHaveAttribute('aria-disabled', 'true');
    expect(voice).toHaveAttribute('title', 'Voice messages are coming soon');
    expect(image).toHaveAttribute('title', 'Отправить изображение');
    expect(file).toHaveAttribute('title', 'Отправить файл');
    expect(screen.getByRole('menu')).toHaveTextContent('Attachments are uploaded to the server unencrypted');
    expect(image).toHaveFocus();
    fireEvent.keyDown(image, { key: 'ArrowDown' });
    expect(file).toHaveFocus();
    fireEvent.keyDown(file, { key: 'ArrowDown' });
    expect(voice).toHaveFocus();
    fireEvent.keyDown(voice, { key: 'ArrowUp' });
    expect(file).toHaveFocus();
    fireEvent.keyDown(file, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('button', { name: 'Attach' })).toHaveFocus();
  });

  it('closes on a click outside', () => {
    render(<Harness />);
    press('Attach');
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('offers no files offline', () => {
    render(<Harness online={false} />);
    press('Attach');
    fireEvent.click(screen.getByRole('menuitem', { name: /Image/ }));
    expect(screen.getByRole('menuitem', { name: /Image/ })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it.each([
    ['Image', 'image/*'],
    ['File', ''],
  ])(
    '%s opens the chooser (accept "%s"), stages the choice and resets for the same file',
    (entry, accept) => {
      const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
      const { container } = render(<Harness />);
      press('Attach');
      fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(entry) }));
      const chooser = container.querySelector<HTMLInputElement>('input[type="file"]');
      expect(chooser?.accept).toBe(accept);
      expect(click).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('menu')).toBeNull();
      if (chooser) fireEvent.change(chooser, { target: { files: [picture()] } });
      expect(screen.getByText('cat.png')).toBeInTheDocument();
      expect(chooser?.value).toBe('');
      click.mockRestore();
    },
  );
});

describe('pasting', () => {
  it.each([
    ['text alone', 'hello', [] as File[], false],
    ['text beside a picture of it', 'A1\tB1', [picture()], false],
    ['a picture alone', '', [picture()], true],
  ])('%s: staged %s', (_case, text, files, staged) => {
    render(<Harness />);
    const kept = fireEvent.paste(field(), {
      clipboardData: { getData: (kind: string) => (kind === 'text/plain' ? text : ''), files },
    });
    expect(kept).toBe(!staged);
    expect(screen.queryByRole('group', { name: 'Attachment' }) !== null).toBe(staged);
  });
});

describe('a staged file', () => {
  it('shows a picture’s thumbnail, name and size, and gives its URL back when removed', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    const thumbnail = screen.getByRole('group', { name: 'Attachment' }).querySelector('img');
    expect(thumbnail).toHaveAttribute('src', 'blob:preview-1');
    expect(thumbnail).toHaveAttribute('width', '40');
    expect(thumbnail).toHaveAttribute('decoding', 'async');
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();
    press('Remove attachment');
    expect(screen.queryByRole('group', { name: 'Attachment' })).toBeNull();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  it('gives the URL back when the chat closes', () => {
    const handle = createRef<ComposerHandle>();
    const { unmount } = render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    unmount();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  it('of another kind shows an icon and a name without reordering marks', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(paper());
    });
    expect(createObjectURL).not.toHaveBeenCalled();
    expect(screen.getByText('reportfdp.exe')).toBeInTheDocument();
  });

  it.each([
    ['with a caption', ' look at this ', 'look at this'],
    ['alone', '', null],
  ])('goes %s to the view, and success clears the file and the text', async (_case, text, caption) => {
    const onSendFile = vi.fn<(file: File, caption: string | null) => Promise<void>>(() => Promise.resolve());
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} onSendFile={onSendFile} />);
    const file = picture();
    act(() => {
      handle.current?.stageFile(file);
    });
    type(text);
    enter();
    expect(onSendFile).toHaveBeenCalledWith(file, caption);
    await settle();
    expect(screen.queryByRole('group', { name: 'Attachment' })).toBeNull();
    expect(field().value).toBe('');
    expect(host.sends()).toEqual([]);
  });

  it.each([
    ['the core’s text', new Error('upload slot refused'), 'upload slot refused'],
    ['the fallback', new Error(''), FILE_SEND_FAILED],
  ])('that fails keeps the file and the text and shows %s', async (_case, failure, shown) => {
    const onSendFile = vi.fn(() => Promise.reject(failure));
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} onSendFile={onSendFile} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    type('caption');
    enter();
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(screen.getByText('cat.png')).toBeInTheDocument();
    expect(field().value).toBe('caption');
  });

  it('without file sending in this build, blocks the send and says why', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    type('just text');
    expect(sendButton()).toBeDisabled();
    expect(sendButton()).toHaveAttribute('title', FILES_UNAVAILABLE_TITLE);
    enter();
    expect(host.sends()).toEqual([]);
    expect(screen.getByText('cat.png')).toBeInTheDocument();
  });
});

describe('the card', () => {
  it('has its fixed controls', () => {
    render(<Harness />);
    expect(screen.getByRole('button', { name: 'Смайлы' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Смайлы' })).toHaveAttribute(
      'title',
      'Smileys are coming soon',
    );
    expect(screen.getByRole('img', { name: 'E2E encrypted' })).toHaveAttribute('title', 'E2E encrypted');
    expect(field()).toHaveAttribute('name', 'message');
  });

  it.each([
    [false, 'Message Anna'],
    [true, 'Write a note…'],
  ])('own conversation %s: placeholder "%s"', (self, placeholder) => {
    render(<Harness self={self} />);
    expect(field()).toHaveAttribute('placeholder', placeholder);
  });

  it('focus() puts the caret at the end of the text', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    type('first line\nsecond');
    field().setSelectionRange(0, 0);
    act(() => {
      handle.current?.focus();
    });
    expect(field()).toHaveFocus();
    expect([field().selectionStart, field().selectionEnd]).toEqual([17, 17]);
  });
});
