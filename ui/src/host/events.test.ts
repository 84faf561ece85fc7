import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { listen } from './events';

afterEach(() => {
  delete window.veltra;
});

describe('listen', () => {
  it('delivers payloads until unlistened', () => {
    const host = installFakeHost();
    const clicked = vi.fn();
    const unlisten = listen('notification-clicked', clicked);

    host.emit('notification-clicked', { jid: 'bob@example.org' });
    unlisten();
    host.emit('notification-clicked', { jid: 'carol@example.org' });

    expect(clicked.mock.calls).toEqual([[{ jid: 'bob@example.org' }]]);
    expect(host.listenerCount('notification-clicked')).toBe(0);
  });

  it('is a harmless no-op without the host', () => {
    delete window.veltra;
    const unlisten = listen('notification-clicked', () => {});
    expect(unlisten).not.toThrow();
  });
});
