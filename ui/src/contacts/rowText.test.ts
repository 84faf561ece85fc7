import { describe, expect, it } from 'vitest';
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';
import { initials, messageTime, previewText, xStatusTooltip } from './rowText';

describe('initials', () => {
  it.each([
    ['one word', 'anna', 'A'],
    ['two words', 'Anna Bell', 'AB'],
    ['three words: the first two count', 'anna maria bell', 'AM'],
    ['blanks around and between words', '  anna   bell ', 'AB'],
    ['a letter outside the basic plane', '𝒜nna bell', '𝒜B'],
    ['Cyrillic', 'иван петров', 'ИП'],
    ['nothing but blanks', '   ', '?'],
  ])('%s', (_case, name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('x-status tooltip', () => {
  it.each([
    ['text and description', 'Сплю', 'all night', 'Сплю — all night'],
    ['both trimmed', '  Сплю ', ' all night ', 'Сплю — all night'],
    ['text only', 'Злой', undefined, 'Злой'],
    ['description only', '   ', 'busy', 'busy'],
    ['neither', undefined, '  ', 'X-статус'],
  ])('%s', (_case, text, description, expected) => {
    expect(xStatusTooltip(text, description)).toBe(expected);
  });
});

describe('message time', () => {
  it('is local hours and minutes, two digits each', () => {
    expect(messageTime(new Date(2026, 0, 5, 9, 7).getTime())?.clock).toBe('09:07');
    expect(messageTime(new Date(2026, 0, 5, 23, 59).getTime())?.clock).toBe('23:59');
  });

  it('is none for a timestamp no date can hold, instead of throwing', () => {
    const broken: MessageRecord['timestamp'][] = [Number.NaN, 1e20];
    for (const timestamp of broken) expect(messageTime(timestamp)).toBeUndefined();
  });
});

describe('preview', () => {
  const conversation: ConversationRecord = {
    jid: 'a@example.org',
    name: 'a',
    unread: 0,
    typing: false,
    online: true,
    statusType: 'online',
  };
  const message = (body: string): MessageRecord => ({
    id: 'm',
    from: 'a@example.org',
    to: 'me@example.org',
    body,
    timestamp: 0,
    arrival: 0,
    status: 'delivered',
    encrypted: false,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: false,
  });

  it('shows the beginning of a huge body, never cutting a character in two', () => {
    const body = 'a'.repeat(199) + '😀' + ')'.repeat(250_000);
    expect(previewText(conversation, message(body), null)).toBe('a'.repeat(199) + '😀');
    expect(previewText(conversation, message('short'), null)).toBe('short');
  });
});
