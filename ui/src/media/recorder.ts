// Voice notes from the microphone: the composer starts a recorder, watches its ticks and stops or
// cancels it. The microphone is held only while a recording runs.

export interface RecordingResult {
  /** The recorded audio, typed with `mime`. */
  audio: Blob;
  /** What the recorder says it recorded; never a guess when it said anything. */
  mime: string;
  /** Whole seconds. */
  duration: number;
}

export type RecorderState = 'idle' | 'recording';

/** Tried in order; the platform's own default is used when it supports none of them. */
export const PREFERRED_FORMATS = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus'] as const;
/** The label of last resort, when neither the recorder nor its data name a type. */
export const FALLBACK_MIME = 'audio/webm';
/** Shorter takes are slips of the finger: nothing is sent. */
export const MIN_RECORDING_MS = 800;
export const TICK_MS = 100;

export const NO_MEDIA_DEVICES = 'Voice recording is unavailable: this window has no access to media devices.';
export const NO_MEDIA_RECORDER =
  'Voice recording is unavailable: the MediaRecorder API is missing in this WebView.';

export const NO_MICROPHONE = 'No microphone was found. Connect one and try again.';
export const MICROPHONE_REFUSED = 'Access to the microphone was refused.';
export const MICROPHONE_BUSY = 'The microphone could not be opened. Another program may be using it.';

// The platform names its refusals (WebKit says "Invalid constraint" when there is no microphone at all).
const MICROPHONE_FAILURES: Readonly<Record<string, string>> = {
  NotFoundError: NO_MICROPHONE,
  OverconstrainedError: NO_MICROPHONE,
  NotAllowedError: MICROPHONE_REFUSED,
  SecurityError: MICROPHONE_REFUSED,
  NotReadableError: MICROPHONE_BUSY,
  AbortError: MICROPHONE_BUSY,
};

/** A refusal of the microphone in the user's words; other failures keep their own text. */
export function microphoneFailure(error: unknown): unknown {
  if (typeof error !== 'object' || error === null) return error;
  const { name, message } = error as { name?: unknown; message?: unknown };
  const known = typeof name === 'string' ? MICROPHONE_FAILURES[name] : undefined;
  if (known !== undefined) return new Error(known);
  if (message === 'Invalid constraint') return new Error(NO_MICROPHONE);
  return error;
}

function preferredFormat(): string | undefined {
  if (typeof MediaRecorder.isTypeSupported !== 'function') return undefined;
  return PREFERRED_FORMATS.find((format) => MediaRecorder.isTypeSupported(format));
}

function release(stream: MediaStream) {
  for (const track of stream.getTracks()) track.stop();
}

interface Take {
  stream: MediaStream;
  recorder: MediaRecorder;
  chunks: Blob[];
  /** The format asked for, if the platform supported one of ours. */
  requested: string | undefined;
  /** Settles once the recorder has handed over its last data. */
  finished: Promise<void>;
  startedAt: number;
  ticker: ReturnType<typeof setInterval>;
}

export class VoiceRecorder {
  private take: Take | null = null;
  private listener: ((elapsedMs: number) => void) | null = null;
  /** Bumped by cancel, so a start still waiting for the microphone knows it is no longer wanted. */
  private generation = 0;

  get state(): RecorderState {
    return this.take === null ? 'idle' : 'recording';
  }

  /** Opens the microphone and records; rejects with a readable reason (or the platform's refusal). */
  async start(): Promise<void> {
    if (this.take !== null) return;
    const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
    if (typeof devices?.getUserMedia !== 'function') throw new Error(NO_MEDIA_DEVICES);
    if (typeof MediaRecorder === 'undefined') throw new Error(NO_MEDIA_RECORDER);

    const generation = ++this.generation;
    let stream: MediaStream;
    try {
      stream = await devices.getUserMedia({ audio: true });
    } catch (error) {
      throw microphoneFailure(error);
    }
    // Cancelled while the permission prompt was up, or started twice: this microphone is not wanted.
    if (generation !== this.generation || this.state === 'recording') {
      release(stream);
      return;
    }

    const requested = preferredFormat();
    let recorder: MediaRecorder;
    try {
      recorder = new MediaRecorder(stream, requested === undefined ? undefined : { mimeType: requested });
    } catch (error) {
      release(stream);
      throw error;
    }
    const chunks: Blob[] = [];
    recorder.addEventListener('dataavailable', (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    });
    const finished = new Promise<void>((resolve) => {
      recorder.addEventListener('stop', () => {
        resolve();
      });
    });
    try {
      recorder.start();
    } catch (error) {
      release(stream);
      throw error;
    }

    const startedAt = performance.now();
    const ticker = setInterval(() => {
      this.listener?.(this.elapsed());
    }, TICK_MS);
    this.take = { stream, recorder, chunks, requested, finished, startedAt, ticker };
  }

  /** Ends the take; null when nothing was recording, the take was too short or it holds no data. */
  async stop(): Promise<RecordingResult | null> {
    const take = this.take;
    if (take === null) return null;
    const elapsed = this.elapsed();
    this.take = null;
    clearInterval(take.ticker);
    try {
      // A recorder that ended on its own (the device went away) has already said its last word.
      if (take.recorder.state !== 'inactive') take.recorder.stop();
      await take.finished;
    } finally {
      release(take.stream);
    }
    const type = take.recorder.mimeType || take.chunks.find((chunk) => chunk.type !== '')?.type || '';
    const mime = type || take.requested || FALLBACK_MIME;
    const audio = new Blob(take.chunks, { type: mime });
    if (audio.size === 0 || elapsed < MIN_RECORDING_MS) return null;
    return { audio, mime, duration: Math.round(elapsed / 1000) };
  }

  /** Drops the take, and a start still waiting for the microphone; nothing is kept. */
  cancel(): void {
    this.generation += 1;
    const take = this.take;
    if (take === null) return;
    this.take = null;
    clearInterval(take.ticker);
    take.chunks.length = 0;
    try {
      if (take.recorder.state !== 'inactive') take.recorder.stop();
    } finally {
      release(take.stream);
    }
  }

  /** Milliseconds since the take started; 0 when none runs. */
  elapsed(): number {
    return this.take === null ? 0 : performance.now() - this.take.startedAt;
  }

  /** The one tick listener (every 100 ms while recording); returns its remover. */
  onTick(listener: (elapsedMs: number) => void): () => void {
    this.listener = listener;
    return () => {
      if (this.listener === listener) this.listener = null;
    };
  }
}
