import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptHost } from '../app/testHost';
import type { MessageEventPayload } from '../host/clientTypes';
import { ClientStore } from '../store/clientStore';
import { ClientStoreContext } from '../store/react';
import { OWN_JID, clientSnapshot, message } from '../store/testRecords';
import { ChimePlayer, chimePlan, shouldChime, type ChimeAudio, type ChimeContext } from './chime';
import { NotificationSettingsContext } from './context';
import { NotificationSettingsStore } from './settings';
import { useIncomingChime } from './useIncomingChime';

afterEach(() => {
  delete window.veltra;
  vi.useRealTimers();
});

const BOB = 'bob@example.org';

function incoming(fields: Partial<MessageEventPayload> = {}): MessageEventPayload {
  return { ...message('m1', 1_000, { from: BOB }), fresh: true, conversation: BOB, ...fields };
}

describe('the tone plan', () => {
  it.each<[string, number, number, number, number, number]>([
    // frequency, start, peak, gain back at the floor, stop — for a call at 5 s on the audio clock
    ['the low tone', 880, 5.01, 0.06, 5.15, 5.17],
    ['the answering tone', 660, 5.1, 0.05, 5.28, 5.3],
    ['the overtone', 1320, 5.01, 0.015, 5.09, 5.11],
  ])('%s', (_what, frequency, start, peak, end, stop) => {
    const tone = chimePlan(5).find((planned) => planned.frequency === frequency);
    expect(tone).toBeDefined();
    if (!tone) return;
    expect(tone.start).toBeCloseTo(start, 9);
    expect(tone.stop).toBeCloseTo(stop, 9);
    expect(tone.gain.map((step) => step.kind)).toEqual(['set', 'exponential', 'exponential']);
    const [floor, rise, fall] = tone.gain;
    expect(floor).toEqual({ kind: 'set', value: 0.0001, at: tone.start });
    expect(rise?.value).toBe(peak);
    expect(rise?.at).toBeCloseTo(start + 0.02, 9);
    expect(fall?.value).toBe(0.0001);
    expect(fall?.at).toBeCloseTo(end, 9);
  });

  it('schedules exactly three tones', () => {
    expect(chimePlan(0).map((tone) => tone.frequency)).toEqual([880, 660, 1320]);
  });
});

describe('which messages chime', () => {
  const base: ChimeContext = { ownJid: OWN_JID, activeJid: null, now: 10_000, lastChimeAt: null };

  it.each<[string, Record<string, unknown>, Partial<ChimeContext>, boolean]>([
    ['a fresh message from a peer', {}, {}, true],
    ['a replayed or stored one', { fresh: false }, {}, false],
    ['one the server held while away', { delayed: true }, {}, false],
    ['delayed given as false', { delayed: false }, {}, true],
    ['fresh given as a string', { fresh: 'true' }, {}, false],
    ['a sender that is not text', { from: 7 }, {}, false],
    ['the user’s own, from another device', { from: OWN_JID, conversation: BOB }, {}, false],
    ['the user’s own, with a resource and other case', { from: 'Alice@Example.org/phone' }, {}, false],
    ['the open conversation', {}, { activeJid: BOB }, false],
    ['the open conversation in other case', {}, { activeJid: 'BOB@example.org' }, false],
    ['another conversation open', {}, { activeJid: 'carol@example.org' }, true],
    ['own JID not known yet', {}, { ownJid: null }, true],
    ['within two seconds of the last chime', {}, { lastChimeAt: 8_001 }, false],
    ['two seconds after the last chime', {}, { lastChimeAt: 8_000 }, true],
    ['fresh missing', { fresh: undefined }, {}, false],
    ['no sender', { from: undefined }, {}, false],
    ['no conversation', { conversation: undefined }, {}, false],
  ])('%s', (_what, fields, context, chimes) => {
    expect(shouldChime({ ...incoming(), ...fields }, { ...base, ...context })).toBe(chimes);
  });

  it.each([null, 'message', 42])('a payload of %s sounds nothing', (payload) => {
    expect(shouldChime(payload, base)).toBe(false);
  });
});

interface FakeAudio extends ChimeAudio {
  oscillators: { frequency: number; type: string; start: number; stop: number }[];
  resume: ReturnType<typeof vi.fn<() => Promise<void>>>;
}

function fakeAudio(state = 'running'): FakeAudio {
  const oscillators: FakeAudio['oscillators'] = [];
  const node = () => ({ connect: vi.fn() });
  return {
    currentTime: 2,
    state,
    destination: {} as AudioNode,
    resume: vi.fn(() => Promise.resolve()),
    oscillators,
    createOscillator() {
      const entry = { frequency: 0, type: '', start: -1, stop: -1 };
      oscillators.push(entry);
      return {
        ...node(),
        set type(value: string) {
          entry.type = value;
        },
        frequency: {
          set value(value: number) {
            entry.frequency = value;
          },
        },
        start: (at: number) => {
          entry.start = at;
        },
        stop: (at: number) => {
          entry.stop = at;
        },
      } as unknown as OscillatorNode;
    },
    createGain() {
      return {
        ...node(),
        gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() },
      } as unknown as GainNode;
    },
  };
}

describe('the player', () => {
  it('makes the audio output once and plays three sines each time', () => {
    const audio = fakeAudio();
    const create = vi.fn(() => audio);
    const player = new ChimePlayer(create);
    player.play();
    player.play();
    expect(create).toHaveBeenCalledTimes(1);
    expect(audio.oscillators).toHaveLength(6);
    expect(audio.oscillators.every((oscillator) => oscillator.type === 'sine')).toBe(true);
    expect(audio.oscillators[0]).toMatchObject({ frequency: 880, start: 2.01 });
    expect(audio.resume).not.toHaveBeenCalled();
  });

  it('resumes an output the platform suspended', () => {
    const audio = fakeAudio('suspended');
    audio.resume.mockRejectedValue(new Error('not allowed'));
    new ChimePlayer(() => audio).play();
    expect(audio.resume).toHaveBeenCalledTimes(1);
    expect(audio.oscillators).toHaveLength(3);
  });

  it.each<[string, () => ChimeAudio | null]>([
    ['no audio output on this platform', () => null],
    [
      'an output that cannot be made',
      () => {
        throw new Error('no device');
      },
    ],
    [
      'an output that refuses oscillators',
      () => ({
        ...fakeAudio(),
        createOscillator: () => {
          throw new Error('closed');
        },
      }),
    ],
  ])('%s is ignored', (_what, create) => {
    expect(() => {
      new ChimePlayer(create).play();
    }).not.toThrow();
  });
});

describe('chiming on the core’s "message" event', () => {
  function mount(activeJid: string | null, storedSettings?: unknown) {
    const host = scriptHost({ client_snapshot: () => clientSnapshot({ jid: OWN_JID }) });
    const store = new ClientStore();
    store.applySnapshot(clientSnapshot({ jid: OWN_JID }));
    const settings = new NotificationSettingsStore(storedSettings);
    const play = vi.fn();
    const player = { play } as unknown as ChimePlayer;
    const wrapper = ({ children }: { children: ReactNode }) => (
      <NotificationSettingsContext value={settings}>
        <ClientStoreContext value={store}>{children}</ClientStoreContext>
      </NotificationSettingsContext>
    );
    const view = renderHook(
      ({ active }) => {
        useIncomingChime(active, player);
      },
      { wrapper, initialProps: { active: activeJid } },
    );
    const emit = (fields: Partial<MessageEventPayload> = {}) => {
      act(() => {
        host.emit('message', incoming(fields));
      });
    };
    return { host, play, view, emit };
  }

  it('a burst of ten messages chimes once; one after two seconds chimes again', () => {
    vi.useFakeTimers();
    const { play, emit } = mount(null);
    for (let index = 0; index < 10; index += 1) {
      emit({ id: `m${index}` });
      vi.advanceTimersByTime(150);
    }
    expect(play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2_000);
    emit({ id: 'later' });
    expect(play).toHaveBeenCalledTimes(2);
  });

  it.each<[string, unknown, number]>([
    ['sound on', { sound: true }, 1],
    ['sound off', { sound: false }, 0],
    ['no setting stored (on by default)', undefined, 1],
  ])('with %s a new message chimes %d time(s)', (_what, stored, times) => {
    const { play, emit } = mount(null, stored);
    emit();
    expect(play).toHaveBeenCalledTimes(times);
  });

  it('a message that does not chime does not start the interval', () => {
    vi.useFakeTimers();
    const { play, emit } = mount(BOB);
    emit();
    emit({ from: 'carol@example.org', conversation: 'carol@example.org' });
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('follows the conversation on screen', () => {
    const { play, view, emit } = mount(BOB);
    emit();
    expect(play).not.toHaveBeenCalled();
    view.rerender({ active: null });
    emit();
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('stops listening when unmounted', () => {
    const { host, view } = mount(null);
    expect(host.listenerCount('message')).toBe(1);
    view.unmount();
    expect(host.listenerCount('message')).toBe(0);
  });
});
