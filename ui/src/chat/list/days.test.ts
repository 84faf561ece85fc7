import { afterAll, describe, expect, it, vi } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import { dayLabel, daysBetween, listLayout } from './days';

// A zone with a clock change, so that the edges around it are real ones; set before the tables below
// turn local times into timestamps.
vi.stubEnv('TZ', 'Europe/Berlin');
afterAll(() => {
  vi.unstubAllEnvs();
});

function at(year: number, month: number, day: number, hour = 12, minute = 0): number {
  return new Date(year, month - 1, day, hour, minute).getTime();
}

function messages(...times: number[]): MessageRecord[] {
  return times.map((timestamp, index) => ({
    id: `m${index}`,
    from: 'alice@example.org',
    to: 'me@example.org',
    body: `text ${index}`,
    timestamp,
    arrival: index,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: false,
  }));
}

describe('day starts', () => {
  it.each([
    [
      'three consecutive days',
      [at(2024, 6, 1), at(2024, 6, 2, 9), at(2024, 6, 2, 18), at(2024, 6, 3)],
      [0, 1, 3],
    ],
    ['one minute either side of midnight', [at(2024, 6, 1, 23, 59), at(2024, 6, 2, 0, 0)], [0, 1]],
    [
      'the night the clocks go forward',
      [at(2024, 3, 30, 23, 30), at(2024, 3, 31, 0, 30), at(2024, 3, 31, 3, 30)],
      [0, 1],
    ],
    [
      'the night the clocks go back',
      [at(2024, 10, 27, 0, 30), at(2024, 10, 27, 2, 30), at(2024, 10, 27, 23, 59)],
      [0],
    ],
    ['less than a day apart on two dates', [at(2024, 6, 1, 22), at(2024, 6, 2, 1)], [0, 1]],
    ['a single message', [at(2024, 6, 1)], [0]],
  ])('%s', (_case, times, starts) => {
    const { dayStart } = listLayout(messages(...times));
    expect(dayStart.flatMap((start, index) => (start ? [index] : []))).toEqual(starts);
  });

  it('is worked out once per message list', () => {
    const list = messages(at(2024, 6, 1));
    expect(listLayout(list)).toBe(listLayout(list));
  });
});

describe('the first new message', () => {
  it.each([
    ['none new', [false, false, false], -1],
    ['the first of several new ones', [false, true, true], 1],
    ['a new one before an old one', [true, false, true], 0],
  ])('%s', (_case, flags, expected) => {
    const list = messages(...flags.map((_, index) => at(2024, 6, 1, 10, index))).map((message, index) => ({
      ...message,
      isNew: flags[index] ?? false,
    }));
    expect(listLayout(list).firstNew).toBe(expected);
  });
});

describe('day separator text', () => {
  const now = at(2024, 6, 3, 10);

  it('reads Yesterday and Today on the last two of three consecutive days', () => {
    const list = messages(at(2024, 6, 1), at(2024, 6, 2), at(2024, 6, 3, 9));
    const layout = listLayout(list);
    const labels = list.flatMap((message, index) =>
      layout.dayStart[index] ? [dayLabel(message.timestamp, now)] : [],
    );
    expect(labels).toHaveLength(3);
    expect(labels.slice(1)).toEqual(['Yesterday', 'Today']);
    expect(labels[0]).toMatch(/June/);
    expect(labels[0]).toMatch(/\b1\b/);
  });

  it.each([
    ['this year: no year', at(2024, 3, 5), now, false],
    ['last year: the year', at(2023, 3, 5), now, true],
    ['last year on New Year morning', at(2023, 12, 30), at(2024, 1, 1, 9), true],
  ])('%s', (_case, timestamp, today, withYear) => {
    const label = dayLabel(timestamp, today);
    expect(label).toMatch(/March|December/);
    expect(/2023/.test(label)).toBe(withYear);
  });

  it.each([
    ['across the night the clocks go forward', at(2024, 3, 30, 12), at(2024, 3, 31, 12), 'Yesterday'],
    ['across the night the clocks go back', at(2024, 10, 26, 12), at(2024, 10, 27, 12), 'Yesterday'],
    [
      'a minute before midnight, seen a minute after',
      at(2024, 6, 1, 23, 59),
      at(2024, 6, 2, 0, 1),
      'Yesterday',
    ],
    ['the first minute of today', at(2024, 6, 2, 0, 0), at(2024, 6, 2, 23, 59), 'Today'],
  ])('%s', (_case, timestamp, today, expected) => {
    expect(dayLabel(timestamp, today)).toBe(expected);
  });

  it('counts whole days over a clock change', () => {
    expect(daysBetween(at(2024, 3, 29, 23), at(2024, 4, 1, 1))).toBe(3);
  });
});
