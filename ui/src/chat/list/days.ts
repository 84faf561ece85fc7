// Where the day separators and the "New messages" divider go, and what a separator reads. Calendar
// days are the user's local ones: two times share a day when their local dates are equal, whatever
// the clock change between them.
import type { MessageRecord } from '../../host/clientTypes';

const MS_PER_DAY = 86_400_000;

// One formatter per format, built once: building them per row would dominate a long list's render.
const DAY_AND_MONTH = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'long' });
const DAY_MONTH_AND_YEAR = new Intl.DateTimeFormat(undefined, {
  day: 'numeric',
  month: 'long',
  year: 'numeric',
});

export interface ListLayout {
  /** dayStart[i]: message i begins a calendar day (message 0 always does). */
  dayStart: readonly boolean[];
  /** Index of the first message marked new, or -1. */
  firstNew: number;
}

function localDateKey(milliseconds: number): number {
  const date = new Date(milliseconds);
  return date.getFullYear() * 10_000 + date.getMonth() * 100 + date.getDate();
}

function localMidnight(milliseconds: number): number {
  const date = new Date(milliseconds);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

const layouts = new WeakMap<readonly MessageRecord[], ListLayout>();

/** The separators and divider of one message list; computed once per list (the store keeps it identical). */
export function listLayout(messages: readonly MessageRecord[]): ListLayout {
  let layout = layouts.get(messages);
  if (layout) return layout;
  const dayStart = new Array<boolean>(messages.length);
  let firstNew = -1;
  let previousDay = Number.NaN;
  messages.forEach((message, index) => {
    const day = localDateKey(message.timestamp);
    dayStart[index] = index === 0 || day !== previousDay;
    previousDay = day;
    if (firstNew < 0 && message.isNew) firstNew = index;
  });
  layout = { dayStart, firstNew };
  layouts.set(messages, layout);
  return layout;
}

/** Whole local days from the day of `then` to the day of `now` (a clock change rounds away). */
export function daysBetween(then: number, now: number): number {
  return Math.round((localMidnight(now) - localMidnight(then)) / MS_PER_DAY);
}

/** A day separator's text: "Today", "Yesterday", else the date, with the year only when not this year's. */
export function dayLabel(timestamp: number, now: number): string {
  if (Number.isNaN(new Date(timestamp).getTime())) return '';
  const days = daysBetween(timestamp, now);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  const sameYear = new Date(timestamp).getFullYear() === new Date(now).getFullYear();
  return (sameYear ? DAY_AND_MONTH : DAY_MONTH_AND_YEAR).format(timestamp);
}

/** Milliseconds from `now` to the next local midnight, when "Today" becomes "Yesterday". */
export function untilNextMidnight(now: number): number {
  const date = new Date(now);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime() - now;
}
