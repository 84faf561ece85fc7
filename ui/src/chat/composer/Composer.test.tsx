import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it } from 'vitest';
import type { ComposerHandle } from '../contracts';
import { Harness } from './ComposerHarness';
import {
  ANNA,
  BORIS,
  enter,
  field,
  paper,
  press,
  sendButton,
  composerTestHost,
  settle,
  type,
} from './composerTestKit';
const host = composerTestHost();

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
    expect(host().sends()).toEqual([call]);
    host().pending[0]?.resolve(null);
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
    expect(host().sends()).toEqual([]);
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
    expect(host().sends()).toEqual([]);
  });

  it('a plain Enter sends and takes the key (no newline)', () => {
    render(<Harness />);
    type('hi');
    expect(enter()).toBe(false);
    expect(host().sends()).toHaveLength(1);
  });

  it('a second Enter or click while the send runs sends nothing', async () => {
    render(<Harness />);
    type('once');
    enter();
    enter();
    fireEvent.click(sendButton());
    expect(host().sends()).toHaveLength(1);
    host().pending[0]?.resolve(null);
    await settle();
    type('twice');
    enter();
    expect(host().sends()).toHaveLength(2);
  });

  it('two Enters before the page redraws send once', () => {
    render(<Harness />);
    type('once');
    act(() => {
      enter();
      enter();
    });
    expect(host().sends()).toHaveLength(1);
  });

  it('empties the field at Enter: what is typed next is the next message, in order, each once', async () => {
    render(<Harness />);
    type('fast 3');
    enter();
    expect(field().value).toBe('');
    type('fast 4');
    enter();
    type('fast 5');
    expect(field().value).toBe('fast 5');
    for (let answered = 0; answered < 2; answered += 1) {
      host().pending[answered]?.resolve(null);
      await settle();
    }
    const texts = host()
      .sends()
      .map(([, args]) => (args as { text: string }).text);
    expect(texts).toEqual(['fast 3', 'fast 4']);
    expect(field().value).toBe('fast 5');
  });

  it.each([
    ['left empty, the text comes back', '', 'hi'],
    ['typed on, the new text stays', 'there', 'there'],
  ])('after a failed message, when the field is %s', async (_case, typedOn, left) => {
    render(<Harness />);
    type('hi');
    enter();
    if (typedOn !== '') type(typedOn);
    host().pending[0]?.reject('offline');
    await settle();
    expect(field().value).toBe(left);
    expect(screen.getByRole('alert')).toHaveTextContent('offline');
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
      host().pending[0]?.reject('no key for the peer');
      await settle();
      expect(field().value).toBe('try again');
      expect(screen.getByText(bar)).toBeInTheDocument();
      expect(screen.getByRole('alert')).toHaveTextContent('no key for the peer');
      press('Dismiss');
      expect(screen.queryByRole('alert')).toBeNull();
      enter();
      expect(host().sends()).toHaveLength(2);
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
    host().pending[0]?.resolve(null);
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
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(field().value).toBe('draft');
  });

  it('Cancel leaves edit mode with the text as it stands, kept as the draft', () => {
    render(<Harness />);
    press('edit o1');
    type('See you at 6');
    press('Cancel');
    expect(screen.queryByText('Editing message')).toBeNull();
    expect(field().value).toBe('See you at 6');
    expect(field()).toHaveFocus();
    expect(host().sends()).toEqual([]);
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
    host().pending[0]?.resolve(null);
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
    host().pending[0]?.resolve(null);
    await settle();
    expect(host().notes()).toEqual([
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

describe('the card', () => {
  it('has its fixed controls', () => {
    render(<Harness />);
    expect(screen.getByRole('button', { name: 'Smileys' })).toHaveAttribute('title', 'Smileys');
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
