import { vi } from 'vitest';

export interface FakeHost {
  bridge: VeltraBridge;
  invoke: ReturnType<typeof vi.fn<(command: string, args?: object) => Promise<unknown>>>;
  /** Delivers an event to every listener of that name, as the host would. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  remove(): void;
}

/** Puts a scripted host bridge on window.veltra; `answer` decides each command's outcome. */
export function installFakeHost(
  answer: (command: string, args?: object) => Promise<unknown> = () => Promise.resolve(null),
  boot: Partial<VeltraBootSnapshot> = {},
): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoke = vi.fn(answer);
  const bridge: VeltraBridge = {
    invoke,
    listen(event, callback) {
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return () => {
        set.delete(callback);
      };
    },
    boot: { settings: {}, version: '0.8.11', appId: 'test.veltra', ...boot },
  };
  window.veltra = bridge;
  return {
    bridge,
    invoke,
    emit(event, payload) {
      for (const callback of listeners.get(event) ?? []) callback(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    remove() {
      delete window.veltra;
    },
  };
}
