import { afterEach, describe, expect, it } from 'vitest';
import { installGestureBlocking } from './gestures';

function touchEvent(type: string, fingers: number, timeStamp = 0): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'touches', { value: { length: fingers } });
  Object.defineProperty(event, 'timeStamp', { value: timeStamp });
  return event;
}

/** Dispatches on the body and tells whether the default action was cancelled. */
function cancelled(event: Event): boolean {
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('installGestureBlocking', () => {
  let remove: () => void = () => {};
  afterEach(() => {
    remove();
  });

  it.each(['gesturestart', 'gesturechange', 'gestureend'])('cancels %s (pinch zoom)', (type) => {
    remove = installGestureBlocking();
    expect(cancelled(new Event(type, { bubbles: true, cancelable: true }))).toBe(true);
  });

  it('cancels a touch move with two fingers but lets one finger scroll', () => {
    remove = installGestureBlocking();
    expect(cancelled(touchEvent('touchmove', 2))).toBe(true);
    expect(cancelled(touchEvent('touchmove', 1))).toBe(false);
  });

  it('cancels a second tap within 300 ms, not a later one', () => {
    remove = installGestureBlocking();
    expect(cancelled(touchEvent('touchend', 0, 1000))).toBe(false);
    expect(cancelled(touchEvent('touchend', 0, 1250))).toBe(true);
    expect(cancelled(touchEvent('touchend', 0, 1700))).toBe(false);
  });

  it('allows only panning and undoes everything on removal', () => {
    remove = installGestureBlocking();
    expect(document.body.style.touchAction).toBe('pan-x pan-y');
    expect(document.documentElement.style.touchAction).toBe('pan-x pan-y');
    remove();
    expect(cancelled(touchEvent('touchmove', 2))).toBe(false);
    expect(document.body.style.touchAction).toBe('');
  });
});
