import { describe, expect, it } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import {
  afterTextSent,
  composerMode,
  enterAction,
  escapeAction,
  placeholderFor,
  quoteLine,
  sendButtonLook,
  sendPlan,
  textAfterFailedSend,
  type SendFacts,
} from './composerRules';

const READY: SendFacts = {
  replyTarget: null,
  editTarget: null,
  online: true,
  text: 'hello',
  staged: false,
  busy: false,
};

describe('composer mode and placeholder', () => {
  it.each([
    [null, null, false, 'write', 'Message Anna'],
    [null, null, true, 'write', 'Write a note…'],
    ['m1', null, false, 'reply', 'Reply to Anna…'],
    ['m1', null, true, 'reply', 'Reply to Anna…'],
    [null, 'm2', false, 'edit', 'Edit message…'],
    [null, 'm2', true, 'edit', 'Edit message…'],
  ] as const)('reply %s, edit %s, own %s: %s mode, "%s"', (reply, edit, self, mode, placeholder) => {
    expect(composerMode(reply, edit)).toBe(mode);
    expect(placeholderFor(composerMode(reply, edit), 'Anna', self)).toBe(placeholder);
  });
});

describe('Enter in the field', () => {
  it.each([
    ['Enter', false, false, 13, 'send'],
    ['Enter', true, false, 13, 'default'],
    ['Enter', false, true, 13, 'default'],
    ['Enter', false, false, 229, 'default'],
    ['a', false, false, 65, 'default'],
    ['Escape', false, false, 27, 'default'],
  ] as const)('%s shift=%s composing=%s keyCode=%s → %s', (key, shiftKey, isComposing, keyCode, action) => {
    expect(enterAction({ key, shiftKey, isComposing, keyCode })).toBe(action);
  });
});

describe('Escape goes to the innermost open thing', () => {
  it.each([
    [true, 'edit', true, 'close-menu'],
    [true, 'write', false, 'close-menu'],
    [false, 'edit', true, 'leave-edit'],
    [false, 'reply', true, 'leave-reply'],
    [false, 'write', true, 'unstage'],
    [false, 'write', false, 'pass'],
  ] as const)('menu %s, mode %s, staged %s → %s', (menuOpen, mode, staged, action) => {
    expect(escapeAction({ menuOpen, mode, staged })).toBe(action);
  });
});

describe('what a send does', () => {
  it.each<[string, Partial<SendFacts>, ReturnType<typeof sendPlan>]>([
    ['plain text, trimmed', { text: '  hello \n' }, { kind: 'message', text: 'hello' }],
    ['blanks', { text: ' \n\t ' }, { kind: 'none' }],
    ['offline', { online: false }, { kind: 'none' }],
    ['while another send runs', { busy: true }, { kind: 'none' }],
    ['a reply', { replyTarget: 'm1' }, { kind: 'reply', replyTo: 'm1', text: 'hello' }],
    ['an edit', { editTarget: 'm2', text: ' fixed ' }, { kind: 'edit', messageId: 'm2', text: 'fixed' }],
    ['an edit emptied', { editTarget: 'm2', text: '  ' }, { kind: 'none' }],
    [
      'an edit with a file staged',
      { editTarget: 'm2', staged: true },
      { kind: 'edit', messageId: 'm2', text: 'hello' },
    ],
    ['a file with a caption', { staged: true, text: ' look ' }, { kind: 'file', caption: 'look' }],
    ['a file alone', { staged: true, text: '' }, { kind: 'file', caption: null }],
    ['a file in reply mode', { staged: true, replyTarget: 'm1' }, { kind: 'file', caption: 'hello' }],
    ['a file offline', { staged: true, online: false }, { kind: 'none' }],
  ])('%s', (_case, change, plan) => {
    expect(sendPlan({ ...READY, ...change })).toEqual(plan);
  });

  it.each<[string, Partial<SendFacts>, string, string, boolean]>([
    ['ready', {}, 'Send', 'Send', false],
    ['blank', { text: ' ' }, 'Send', 'Send', true],
    ['offline', { online: false }, 'Send', 'Send', true],
    ['editing', { editTarget: 'm2' }, 'Save edit', 'Save edit', false],
    ['editing offline', { editTarget: 'm2', online: false }, 'Save edit', 'Save edit', true],
    ['file staged, sendable', { staged: true, text: '' }, 'Send', 'Send', false],
    ['editing beside a staged file', { staged: true, editTarget: 'm2' }, 'Save edit', 'Save edit', false],
  ])('send button when %s', (_case, change, label, title, disabled) => {
    expect(sendButtonLook({ ...READY, ...change })).toEqual({ label, title, disabled });
  });
});

describe('after a text send', () => {
  const sent = { text: 'hi', replyTarget: null, editTarget: null };
  it.each([
    ['a message', sent, { ...sent, text: '' }, false],
    ['a reply, still replying', { ...sent, replyTarget: 'm1' }, { ...sent, replyTarget: 'm1' }, true],
    ['a reply, now answering another', { ...sent, replyTarget: 'm1' }, { ...sent, replyTarget: 'm3' }, false],
    ['a message, then an edit began', sent, { ...sent, text: 'old body', editTarget: 'm2' }, false],
    ['an edit, still editing', { ...sent, editTarget: 'm2' }, { ...sent, editTarget: 'm2' }, true],
    ['an edit, the user left it', { ...sent, editTarget: 'm2' }, { ...sent, text: 'draft' }, false],
  ])('%s', (_case, before, now, clearTargets) => {
    expect(afterTextSent(before, now)).toEqual({ clearTargets });
  });

  it.each([
    ['the field is empty', sent, { ...sent, text: '' }, 'hi'],
    ['the field holds blanks', sent, { ...sent, text: '  ' }, 'hi'],
    ['the user typed on', sent, { ...sent, text: 'next' }, 'next'],
    [
      'a reply, still replying',
      { ...sent, replyTarget: 'm1' },
      { ...sent, text: '', replyTarget: 'm1' },
      'hi',
    ],
    ['an edit began meanwhile', sent, { ...sent, text: 'old body', editTarget: 'm2' }, 'old body'],
  ])('a failed send when %s leaves %s', (_case, before, now, left) => {
    expect(textAfterFailedSend(before, now)).toBe(left);
  });
});

describe('one line of a quoted message', () => {
  const message = (change: Partial<MessageRecord>): MessageRecord => ({
    id: 'm1',
    from: 'anna@veltra.example',
    to: 'me@veltra.example',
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
  });
  it.each([
    ['absent', undefined, '…'],
    ['one line', message({ body: 'hello' }), 'hello'],
    ['several lines', message({ body: '\n  first \nsecond' }), 'first'],
    [
      'a picture without text',
      message({ hasMedia: true, mediaKind: 'image', mediaName: 'cat.png' }),
      'cat.png',
    ],
    ['a voice note without a name', message({ hasMedia: true, mediaKind: 'voice' }), 'voice'],
    ['empty', message({}), '…'],
  ])('%s', (_case, record, line) => {
    expect(quoteLine(record)).toBe(line);
  });
});
