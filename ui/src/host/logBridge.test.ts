import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatConsoleArguments, installLogBridge } from './logBridge';

describe('formatConsoleArguments', () => {
  const circular: Record<string, unknown> = { name: 'loop' };
  circular.self = circular;
  const noPrototype = Object.create(null) as object;

  it.each([
    ['a plain string stays as it is', ['ready'], 'ready'],
    [
      'string and object: the object as JSON',
      ['state', { a: 1, b: [true, null] }],
      'state {"a":1,"b":[true,null]}',
    ],
    ['an error object becomes its message', [new TypeError('boom')], 'boom'],
    [
      'mixed with an error',
      ['[xmpp] persist failed:', new Error('disk full')],
      '[xmpp] persist failed: disk full',
    ],
    ['a circular object falls back to its string form', ['x', circular], 'x [object Object]'],
    ['numbers and booleans as JSON', [42, false, null], '42 false null'],
    ['undefined has no JSON: its string form', [undefined], 'undefined'],
    ['a bigint cannot be JSON: its string form', [10n], '10'],
    ['no arguments: an empty line', [], ''],
    ['an object without prototype as JSON', [noPrototype], '{}'],
  ])('%s', (_label, args, expected) => {
    expect(formatConsoleArguments(args)).toBe(expected);
  });

  it('never throws, even when JSON and string conversion both throw', () => {
    const hostile = {
      toJSON() {
        throw new Error('no json');
      },
      toString() {
        throw new Error('no string');
      },
    };
    expect(() => formatConsoleArguments(['a', hostile])).not.toThrow();
    const cyclicWithoutPrototype = Object.create(null) as Record<string, unknown>;
    cyclicWithoutPrototype.self = cyclicWithoutPrototype;
    expect(formatConsoleArguments([cyclicWithoutPrototype])).toBe('[object Object]');
  });
});

function fakeConsole() {
  return {
    log: vi.fn(),
    warn: vi.fn(),
    error: vi.fn(),
    info: vi.fn(),
    debug: vi.fn(),
  };
}

describe('installLogBridge', () => {
  const removers: (() => void)[] = [];
  afterEach(() => {
    for (const remove of removers.splice(0)) remove();
  });

  function install(send: (level: string, message: string) => unknown = () => Promise.resolve(null)) {
    const original = fakeConsole();
    const target = { ...original };
    const sendSpy = vi.fn(send);
    removers.push(installLogBridge(target as unknown as Console, sendSpy));
    return { original, target, send: sendSpy };
  }

  it('announces itself on the console and to the host', () => {
    const { original, send } = install();
    expect(original.log).toHaveBeenCalledWith('[logBridge] installed');
    expect(send.mock.calls).toEqual([['log', '[logBridge] installed']]);
  });

  it('forwards log, warn and error with their level, after the console has printed them', () => {
    const original = fakeConsole();
    const target = { ...original };
    const order: string[] = [];
    original.warn.mockImplementation(() => order.push('console'));
    const send = vi.fn((level: string) => {
      if (level === 'warn') order.push('host');
      return Promise.resolve(null);
    });
    removers.push(installLogBridge(target as unknown as Console, send));
    send.mockClear();

    target.log('[xmpp] connected', { jid: 'a@b' });
    target.warn('careful');
    target.error(new Error('broken'));

    expect(send.mock.calls).toEqual([
      ['log', '[xmpp] connected {"jid":"a@b"}'],
      ['warn', 'careful'],
      ['error', 'broken'],
    ]);
    expect(original.log).toHaveBeenCalledWith('[xmpp] connected', { jid: 'a@b' });
    expect(order).toEqual(['console', 'host']);
  });

  it('leaves info and debug alone', () => {
    const { target, send } = install();
    const { info, debug } = target;
    send.mockClear();
    target.info('info line');
    target.debug('debug line');
    expect(send).not.toHaveBeenCalled();
    expect(target.info).toBe(info);
    expect(target.debug).toBe(debug);
  });

  it('drops a failed send silently, whether it rejects or throws', async () => {
    const { original, target } = install((level) => {
      if (level === 'warn') throw new Error('bridge gone');
      return Promise.reject(new Error('refused'));
    });
    expect(() => {
      target.log('one');
      target.warn('two');
    }).not.toThrow();
    await Promise.resolve();
    // Only the console's own copies: the failures were not logged back.
    expect(original.log.mock.calls).toEqual([['[logBridge] installed'], ['one']]);
    expect(original.warn.mock.calls).toEqual([['two']]);
    expect(original.error).not.toHaveBeenCalled();
  });

  it('does not loop when sending itself writes to the console', () => {
    const target = fakeConsole();
    const send = vi.fn((_level: string, message: string) => {
      (target as unknown as Console).error('send failed for', message);
      return Promise.resolve(null);
    });
    removers.push(installLogBridge(target as unknown as Console, send));
    send.mockClear();
    (target as unknown as Console).log('hello');
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('installs once per console and restores the console on removal', () => {
    const target = fakeConsole();
    const { log } = target;
    const send = vi.fn(() => Promise.resolve(null));
    const remove = installLogBridge(target as unknown as Console, send);
    expect(installLogBridge(target as unknown as Console, send)).toBe(remove);
    expect(send).toHaveBeenCalledTimes(1);
    remove();
    expect(target.log).toBe(log);
  });
});
