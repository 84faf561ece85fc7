import { describe, expect, it } from 'vitest';
import { ObjectUrlCache, type LoadedMedia } from './objectUrls';

type Step = ['acquire' | 'release', string];

function media(bytes: number, active = false): LoadedMedia {
  return { blob: new Blob([new Uint8Array(bytes)]), mime: 'image/png', active };
}

// Every entry here is 10 bytes except "big" (40) and "code" (active content).
function run(bound: { maxEntries: number; maxBytes: number }, steps: Step[]) {
  const created: string[] = [];
  const revoked: string[] = [];
  let made = 0;
  const cache = new ObjectUrlCache({
    ...bound,
    createUrl: () => {
      made += 1;
      const url = `blob:test/${made}`;
      created.push(url);
      return url;
    },
    revokeUrl: (url) => {
      revoked.push(url);
    },
  });
  const urls = new Map<string, string | undefined>();
  for (const [action, key] of steps) {
    if (action === 'release') cache.release(key);
    else urls.set(key, cache.acquireOrAdd(key, key === 'big' ? media(40) : media(10, key === 'code')).url);
  }
  const name = (url: string) => [...urls].find(([, each]) => each === url)?.[0];
  return {
    created: created.length,
    revoked: revoked.map(name),
    kept: ['a', 'b', 'c', 'big', 'code'].filter((key) => cache.peek(key) !== undefined),
  };
}

const roomy = { maxEntries: 10, maxBytes: 1000 };
const twoEntries = { maxEntries: 2, maxBytes: 1000 };

describe('object URL cache', () => {
  it.each<[string, { maxEntries: number; maxBytes: number }, Step[], ReturnType<typeof run>]>([
    [
      'the same message drawn twice makes one URL',
      roomy,
      [
        ['acquire', 'a'],
        ['acquire', 'a'],
      ],
      { created: 1, revoked: [], kept: ['a'] },
    ],
    [
      'released entries stay while within the bound',
      roomy,
      [
        ['acquire', 'a'],
        ['release', 'a'],
        ['acquire', 'a'],
      ],
      { created: 1, revoked: [], kept: ['a'] },
    ],
    [
      'past the count, the least recently used released entry goes and its URL is revoked',
      twoEntries,
      [
        ['acquire', 'a'],
        ['release', 'a'],
        ['acquire', 'b'],
        ['release', 'b'],
        ['acquire', 'c'],
      ],
      { created: 3, revoked: ['a'], kept: ['b', 'c'] },
    ],
    [
      'using an entry again makes it the most recent',
      twoEntries,
      [
        ['acquire', 'a'],
        ['release', 'a'],
        ['acquire', 'b'],
        ['release', 'b'],
        ['acquire', 'a'],
        ['release', 'a'],
        ['acquire', 'c'],
      ],
      { created: 3, revoked: ['b'], kept: ['a', 'c'] },
    ],
    [
      'an entry a row still shows is never revoked, even past the bound',
      twoEntries,
      [
        ['acquire', 'a'],
        ['acquire', 'b'],
        ['acquire', 'c'],
      ],
      { created: 3, revoked: [], kept: ['a', 'b', 'c'] },
    ],
    [
      'it goes once its last holder lets go',
      twoEntries,
      [
        ['acquire', 'a'],
        ['acquire', 'a'],
        ['acquire', 'b'],
        ['acquire', 'c'],
        ['release', 'a'],
        ['release', 'a'],
      ],
      { created: 3, revoked: ['a'], kept: ['b', 'c'] },
    ],
    [
      'the byte bound evicts as the count bound does',
      { maxEntries: 10, maxBytes: 45 },
      [
        ['acquire', 'a'],
        ['release', 'a'],
        ['acquire', 'big'],
      ],
      { created: 2, revoked: ['a'], kept: ['big'] },
    ],
    [
      'a release of something never held changes nothing',
      twoEntries,
      [
        ['release', 'a'],
        ['acquire', 'a'],
        ['release', 'a'],
        ['release', 'a'],
        ['acquire', 'b'],
      ],
      { created: 2, revoked: [], kept: ['a', 'b'] },
    ],
    [
      'active content gets no URL at all',
      roomy,
      [['acquire', 'code']],
      { created: 0, revoked: [], kept: ['code'] },
    ],
  ])('%s', (_case, bound, steps, expected) => {
    expect(run(bound, steps)).toEqual(expected);
  });
});
