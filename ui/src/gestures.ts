const DOUBLE_TAP_MS = 300;

/**
 * Keeps the page at its own scale: no pinch zoom, no double-tap zoom, only panning.
 * Returns a function that removes the listeners.
 */
export function installGestureBlocking(doc: Document = document): () => void {
  const cancel = (event: Event) => {
    event.preventDefault();
  };
  const cancelMultiTouchMove = (event: TouchEvent) => {
    if (event.touches.length > 1) event.preventDefault();
  };
  let lastTouchEnd = Number.NEGATIVE_INFINITY;
  const cancelDoubleTap = (event: TouchEvent) => {
    const now = event.timeStamp;
    if (now - lastTouchEnd <= DOUBLE_TAP_MS) event.preventDefault();
    lastTouchEnd = now;
  };

  const gestureEvents = ['gesturestart', 'gesturechange', 'gestureend'] as const;
  for (const name of gestureEvents) doc.addEventListener(name, cancel, { passive: false });
  doc.addEventListener('touchmove', cancelMultiTouchMove, { capture: true, passive: false });
  doc.addEventListener('touchend', cancelDoubleTap, { passive: false });
  doc.documentElement.style.touchAction = 'pan-x pan-y';
  doc.body.style.touchAction = 'pan-x pan-y';

  return () => {
    for (const name of gestureEvents) doc.removeEventListener(name, cancel);
    doc.removeEventListener('touchmove', cancelMultiTouchMove, { capture: true });
    doc.removeEventListener('touchend', cancelDoubleTap);
    doc.documentElement.style.touchAction = '';
    doc.body.style.touchAction = '';
  };
}
