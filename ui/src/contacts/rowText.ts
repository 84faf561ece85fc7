// What a contact row says, apart from React: kept pure so the list and its tests share one source.
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';

/** Up to two letters from the first two words; "?" when the name has none. */
export function initials(name: string): string {
  // Runs of blanks count as one, so a name typed with stray spaces still gets its letters.
  const words = name.split(/\s+/).filter((word) => word !== '');
  const letters = words
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? '')
    .join('');
  return letters === '' ? '?' : letters.toUpperCase();
}

/** The filter text as the list compares it; empty means "show everything". */
export function normalisedFilter(filter: string): string {
  return filter.trim().toLowerCase();
}

export function matchesFilter(conversation: ConversationRecord, needle: string): boolean {
  if (needle === '') return true;
  return conversation.name.toLowerCase().includes(needle) || conversation.jid.toLowerCase().includes(needle);
}

/**
 * The record does not carry a deletion mark today; deleted messages leave the conversation. Should the
 * core ever send deleted records instead, they read as deleted here rather than showing their body.
 */
export function isDeleted(message: MessageRecord): boolean {
  return 'deleted' in message && message.deleted === true;
}

// The row shows one line: a longer body laid out whole costs the list a long frame for nothing.
const LONGEST_PREVIEW = 200;

/** The muted second line of a row. */
export function previewText(
  conversation: ConversationRecord,
  last: MessageRecord | undefined,
  ownJid: string | null,
): string {
  if (conversation.typing) return 'typing';
  if (last) {
    const prefix = ownJid !== null && last.from === ownJid ? 'You: ' : '';
    return (
      prefix +
      (isDeleted(last)
        ? 'Message deleted'
        : Array.from(last.body.slice(0, LONGEST_PREVIEW + 1))
            .slice(0, LONGEST_PREVIEW)
            .join(''))
    );
  }
  return conversation.online ? 'online' : 'offline';
}

/** Local time as HH:MM (24-hour) and as ISO text; none for a timestamp no date can hold. */
export function messageTime(timestamp: number): { clock: string; iso: string } | undefined {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return undefined;
  const two = (value: number) => String(value).padStart(2, '0');
  return { clock: `${two(date.getHours())}:${two(date.getMinutes())}`, iso: date.toISOString() };
}

/** Tooltip of the x-status mark: the status text and the description, trimmed, whichever are there. */
export function xStatusTooltip(statusText: string | undefined, description: string | undefined): string {
  const parts = [statusText?.trim() ?? '', description?.trim() ?? ''].filter((part) => part !== '');
  return parts.length > 0 ? parts.join(' — ') : 'X-статус';
}

/** Russian texts are marked so that speech and hyphenation read them right. */
export function langOf(text: string): 'ru' | undefined {
  return /[\u0400-\u04ff]/.test(text) ? 'ru' : undefined;
}
