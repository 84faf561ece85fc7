// A microphone and a media recorder for jsdom, which has neither: the tests say what the platform
// supports, what its recorder reports and what it records, and see which microphones are still live.
import { vi } from 'vitest';

export interface MediaSetup {
  /** Formats MediaRecorder.isTypeSupported accepts. */
  supported?: readonly string[];
  /** What the recorder's mimeType reports; by default the format it was asked for, else "". */
  reportedMime?: string;
  /** The recorded data: one chunk per entry, each typed with chunkType. */
  chunks?: readonly string[];
  chunkType?: string;
  /** getUserMedia refuses with this. */
  refusal?: Error;
  /** The window offers no media devices, or no MediaRecorder. */
  noMediaDevices?: boolean;
  noRecorder?: boolean;
}

export interface FakeTrack {
  stopped: boolean;
  stop: () => void;
}

export interface FakeMedia {
  /** Every microphone track handed out. */
  tracks: FakeTrack[];
  recorders: FakeRecorder[];
  /** The microphone's permission prompt: resolves getUserMedia when the test says so. */
  holdPermission: () => { grant: () => void };
  live: () => number;
  restore: () => void;
}

export interface FakeRecorder {
  options?: MediaRecorderOptions | undefined;
  state: RecordingState;
}

const saved = {
  recorder: Object.getOwnPropertyDescriptor(globalThis, 'MediaRecorder'),
  devices: Object.getOwnPropertyDescriptor(navigator, 'mediaDevices'),
};

/** Installs the fakes on the window; restore() puts back what was there. */
export function installMedia(setup: MediaSetup = {}): FakeMedia {
  const tracks: FakeTrack[] = [];
  const recorders: FakeRecorder[] = [];
  let held: (() => void) | null = null;
  let holding = false;

  class FakeMediaRecorder extends EventTarget implements FakeRecorder {
    static isTypeSupported(format: string): boolean {
      return (setup.supported ?? []).includes(format);
    }
    state: RecordingState = 'inactive';
    readonly mimeType: string;
    constructor(
      _stream: MediaStream,
      readonly options?: MediaRecorderOptions,
    ) {
      super();
      this.mimeType = setup.reportedMime ?? options?.mimeType ?? '';
      recorders.push(this);
    }
    start() {
      this.state = 'recording';
    }
    stop() {
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      // As the platform does: the last data, then "stop", both after the call returns.
      queueMicrotask(() => {
        for (const text of setup.chunks ?? ['voice']) {
          const data = new Blob([text], { type: setup.chunkType ?? '' });
          this.dispatchEvent(Object.assign(new Event('dataavailable'), { data }));
        }
        this.dispatchEvent(new Event('stop'));
      });
    }
  }

  const stream = () => {
    const track: FakeTrack = {
      stopped: false,
      stop() {
        track.stopped = true;
      },
    };
    tracks.push(track);
    return { getTracks: () => [track] } as unknown as MediaStream;
  };

  const getUserMedia = vi.fn(async () => {
    if (holding) {
      await new Promise<void>((resolve) => {
        held = resolve;
      });
    }
    if (setup.refusal) throw setup.refusal;
    return stream();
  });

  Object.defineProperty(globalThis, 'MediaRecorder', {
    configurable: true,
    writable: true,
    value: setup.noRecorder ? undefined : FakeMediaRecorder,
  });
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: setup.noMediaDevices ? undefined : { getUserMedia },
  });

  return {
    tracks,
    recorders,
    holdPermission() {
      holding = true;
      return {
        grant() {
          holding = false;
          held?.();
        },
      };
    },
    live: () => tracks.filter((track) => !track.stopped).length,
    restore() {
      if (saved.recorder) Object.defineProperty(globalThis, 'MediaRecorder', saved.recorder);
      else Reflect.deleteProperty(globalThis, 'MediaRecorder');
      if (saved.devices) Object.defineProperty(navigator, 'mediaDevices', saved.devices);
      else Reflect.deleteProperty(navigator, 'mediaDevices');
    },
  };
}
