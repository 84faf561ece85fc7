let reported = false;

function nextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(callback);
  else setTimeout(callback, 0);
}

/**
 * Writes one log line once the list first shows conversations, after the browser painted that frame:
 * the start-up measurement reads it. Once per page.
 */
export function reportListPainted(count: number, schedule: (callback: () => void) => void = nextFrame) {
  if (reported || count === 0) return;
  reported = true;
  // The frame callback runs before painting; the timer after it runs once the frame is out.
  schedule(() => {
    setTimeout(() => {
      console.log(`[shell] conversation list painted: ${String(count)} conversations`);
    }, 0);
  });
}
