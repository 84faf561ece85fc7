// One clock animates every smiley on the page. It runs only while an animated smiley is mounted, the
// window is visible and the user has not asked for reduced motion; each smiley is told only when its own
// frame changes, and the clock sleeps until the next such change.

/** When a smiley's frame changes, in the clock's running time. */
export interface FrameSchedule {
  frameAt(elapsedMs: number): number;
  /** The next running time after `elapsedMs` at which the frame may change. */
  nextChangeAt(elapsedMs: number): number;
}

interface Subscriber {
  schedule: FrameSchedule;
  listener: () => void;
  shown: number;
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

const subscribers = new Set<Subscriber>();
/** Running time as of the last update; frames are read from this, so they hold still between ticks. */
let elapsed = 0;
/** When the running time was last brought up to date; null while the clock is stopped or paused. */
let runningSince: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let motionQuery: MediaQueryList | null = null;
let reducedMotion = false;
let watching = false;

const now = () => performance.now();

/** A smiley that changes frame every `frameMs`, counted from the clock's start. */
export function steadySchedule(frameCount: number, frameMs: number): FrameSchedule {
  return {
    frameAt: (at) => Math.floor(at / frameMs) % frameCount,
    nextChangeAt: (at) => (Math.floor(at / frameMs) + 1) * frameMs,
  };
}

/**
 * Whole ticks of `tickMs` counted from `origin`; the frame follows the ticks, so every smiley in one set
 * changes on the same beat.
 */
export function tickedSchedule(
  frameCount: number,
  frameMs: number,
  origin: number,
  tickMs: number,
): FrameSchedule {
  const ticks = (at: number) => Math.max(0, Math.floor((at - origin) / tickMs));
  return {
    frameAt: (at) => Math.floor((ticks(at) * tickMs) / frameMs) % frameCount,
    nextChangeAt: (at) => origin + (ticks(at) + 1) * tickMs,
  };
}

function advance() {
  if (runningSince === null) return;
  const at = now();
  elapsed += at - runningSince;
  runningSince = at;
}

/** The running time right now (the frames shown may lag it until the next tick). */
export function clockTime(): number {
  return runningSince === null ? elapsed : elapsed + (now() - runningSince);
}

/** The frame a schedule shows now; the first one under reduced motion. */
export function frameOf(schedule: FrameSchedule): number {
  return reducedMotion ? 0 : schedule.frameAt(elapsed);
}

function notifyChanged() {
  for (const subscriber of subscribers) {
    const frame = frameOf(subscriber.schedule);
    if (frame === subscriber.shown) continue;
    subscriber.shown = frame;
    subscriber.listener();
  }
}

function planNextTick() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (runningSince === null) return;
  let next = Infinity;
  for (const subscriber of subscribers) next = Math.min(next, subscriber.schedule.nextChangeAt(elapsed));
  if (next === Infinity) return;
  // Counted from now: the frames shown may lag the running time since the last tick.
  timer = setTimeout(tick, Math.max(1, Math.ceil(next - clockTime())));
}

function tick() {
  timer = null;
  advance();
  notifyChanged();
  planNextTick();
}

function onVisibilityChange() {
  update();
}

function onMotionChange() {
  reducedMotion = motionQuery?.matches ?? false;
  update();
  notifyChanged();
}

function watch(on: boolean) {
  if (on === watching) return;
  watching = on;
  if (on) {
    document.addEventListener('visibilitychange', onVisibilityChange);
    motionQuery = typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : null;
    reducedMotion = motionQuery?.matches ?? false;
    motionQuery?.addEventListener('change', onMotionChange);
  } else {
    document.removeEventListener('visibilitychange', onVisibilityChange);
    motionQuery?.removeEventListener('change', onMotionChange);
    motionQuery = null;
  }
}

/** Starts, pauses or stops the clock to match who listens and what the page allows. */
function update() {
  watch(subscribers.size > 0);
  const run = subscribers.size > 0 && document.visibilityState !== 'hidden' && !reducedMotion;
  if (run && runningSince === null) runningSince = now();
  if (!run && runningSince !== null) {
    advance();
    runningSince = null;
  }
  // With nothing left to animate, the next smiley starts from its first frame again.
  if (subscribers.size === 0) elapsed = 0;
  planNextTick();
}

/** Follows a schedule; the listener hears only of changes of its frame. Returns the unsubscribe. */
export function subscribeFrames(schedule: FrameSchedule, listener: () => void): () => void {
  const subscriber: Subscriber = { schedule, listener, shown: 0 };
  subscribers.add(subscriber);
  update();
  subscriber.shown = frameOf(schedule);
  return () => {
    subscribers.delete(subscriber);
    update();
  };
}
