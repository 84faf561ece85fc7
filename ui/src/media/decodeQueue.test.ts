import { describe, expect, it } from 'vitest';
import { createTaskQueue } from './decodeQueue';

function deferred() {
  let resolve: () => void = () => undefined;
  let reject: (reason: Error) => void = () => undefined;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('task queue', () => {
  it('runs at most two at once, the rest in order, and a failure frees its place', async () => {
    const enqueue = createTaskQueue(2);
    const gates = Array.from({ length: 5 }, deferred);
    const started: number[] = [];
    let running = 0;
    let most = 0;
    const results = gates.map((gate, index) =>
      enqueue(async () => {
        started.push(index);
        running += 1;
        most = Math.max(most, running);
        try {
          await gate.promise;
        } finally {
          running -= 1;
        }
        return index;
      }).catch((error: unknown) => (error as Error).message),
    );

    await settle();
    expect(started).toEqual([0, 1]);
    gates[1]?.reject(new Error('undecodable'));
    await settle();
    expect(started).toEqual([0, 1, 2]);
    for (const gate of gates) gate.resolve();
    expect(await Promise.all(results)).toEqual([0, 'undecodable', 2, 3, 4]);
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(most).toBe(2);
  });

  it('keeps going after a task that throws before it returns a promise', async () => {
    const enqueue = createTaskQueue(1);
    const first = enqueue(() => {
      throw new Error('at once');
    });
    const second = enqueue(() => Promise.resolve('next'));
    await expect(first).rejects.toThrow('at once');
    await expect(second).resolves.toBe('next');
  });
});
