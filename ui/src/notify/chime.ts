// The incoming-message sound: three short sine tones, and the rules for when a message may sound it.
import type { MessageEventPayload } from '../host/clientTypes';

/** Tones start this long after the call, so the first ramp is never scheduled in the past. */
export const CHIME_LEAD_SECONDS = 0.01;
/** Quietest gain: an exponential ramp cannot start from or reach zero. */
export const CHIME_FLOOR_GAIN = 0.0001;
export const CHIME_RISE_SECONDS = 0.02;
/** A tone stops this long after its gain is back at the floor. */
export const CHIME_TAIL_SECONDS = 0.02;
/** At most one chime in this many milliseconds: a burst of messages sounds once. */
export const CHIME_INTERVAL_MS = 2000;

interface Tone {
  frequency: number;
  /** Seconds after the lead. */
  offset: number;
  length: number;
  peak: number;
}

const CHIME_TONES: readonly Tone[] = [
  { frequency: 880, offset: 0, length: 0.14, peak: 0.06 },
  { frequency: 660, offset: 0.09, length: 0.18, peak: 0.05 },
  { frequency: 1320, offset: 0, length: 0.08, peak: 0.015 },
];

export interface GainStep {
  kind: 'set' | 'exponential';
  value: number;
  /** Audio-clock seconds. */
  at: number;
}

/** One oscillator as it is scheduled: a sine of `frequency` under a gain that follows `gain`. */
export interface ScheduledTone {
  frequency: number;
  start: number;
  stop: number;
  gain: GainStep[];
}

/** The chime's oscillators for a call at audio-clock time `now`. */
export function chimePlan(now: number): ScheduledTone[] {
  const base = now + CHIME_LEAD_SECONDS;
  return CHIME_TONES.map(({ frequency, offset, length, peak }) => {
    const start = base + offset;
    const end = start + length;
    return {
      frequency,
      start,
      stop: end + CHIME_TAIL_SECONDS,
      gain: [
        { kind: 'set', value: CHIME_FLOOR_GAIN, at: start },
        { kind: 'exponential', value: peak, at: start + CHIME_RISE_SECONDS },
        { kind: 'exponential', value: CHIME_FLOOR_GAIN, at: end },
      ],
    };
  });
}

/** The bare JID in the form the core keys by: without a resource, lower case. */
function bareKey(jid: string): string {
  const slash = jid.indexOf('/');
  return (slash < 0 ? jid : jid.slice(0, slash)).toLowerCase();
}

export interface ChimeContext {
  /** The user's own bare JID, when known. */
  ownJid: string | null;
  /** The conversation on screen (the one the core treats as active). */
  activeJid: string | null;
  /** Milliseconds. */
  now: number;
  /** When the last chime sounded, in milliseconds; null when none has yet. */
  lastChimeAt: number | null;
}

/**
 * Whether this "message" event sounds the chime: only a live message new from a peer (not one the server
 * held while the user was away), not the user's own, not in the conversation on screen, and not within
 * the interval of the last chime. A payload that is not what the core sends sounds nothing.
 */
export function shouldChime(message: unknown, context: ChimeContext): boolean {
  if (typeof message !== 'object' || message === null) return false;
  const { fresh, delayed, from, conversation } = message as Partial<
    Record<keyof MessageEventPayload, unknown>
  >;
  if (fresh !== true || delayed === true) return false;
  if (typeof from !== 'string' || typeof conversation !== 'string') return false;
  if (context.ownJid !== null && bareKey(from) === bareKey(context.ownJid)) return false;
  if (context.activeJid !== null && bareKey(conversation) === bareKey(context.activeJid)) return false;
  return context.lastChimeAt === null || context.now - context.lastChimeAt >= CHIME_INTERVAL_MS;
}

/** What the player needs of the platform's audio output. */
export interface ChimeAudio {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: AudioNode;
  resume(): Promise<void>;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
}

function platformAudio(): ChimeAudio | null {
  return typeof AudioContext === 'undefined' ? null : new AudioContext();
}

/** Plays the chime; the audio output is made on first use. Sound is a nicety: every failure is ignored. */
export class ChimePlayer {
  private audio: ChimeAudio | null = null;

  constructor(private readonly createAudio: () => ChimeAudio | null = platformAudio) {}

  play(): void {
    try {
      this.audio ??= this.createAudio();
      const audio = this.audio;
      if (!audio) return;
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      for (const tone of chimePlan(audio.currentTime)) {
        const oscillator = audio.createOscillator();
        const gain = audio.createGain();
        oscillator.type = 'sine';
        oscillator.frequency.value = tone.frequency;
        for (const step of tone.gain) {
          if (step.kind === 'set') gain.gain.setValueAtTime(step.value, step.at);
          else gain.gain.exponentialRampToValueAtTime(step.value, step.at);
        }
        oscillator.connect(gain);
        gain.connect(audio.destination);
        oscillator.start(tone.start);
        oscillator.stop(tone.stop);
      }
    } catch {
      // No audio output, or one that refused: the message is there all the same.
    }
  }
}
