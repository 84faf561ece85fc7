/** Class on the root element while the window is hidden; the stylesheet pauses every animation under it. */
export const HIDDEN_WINDOW_CLASS = 'window-hidden';

/**
 * Keeps HIDDEN_WINDOW_CLASS on the root element in step with the page's visibility, so nothing animates
 * while the window waits hidden in the tray. Returns a function that stops tracking and drops the class.
 */
export function installVisibilityTracking(doc: Document = document): () => void {
  const update = () => {
    doc.documentElement.classList.toggle(HIDDEN_WINDOW_CLASS, doc.visibilityState === 'hidden');
  };
  update();
  doc.addEventListener('visibilitychange', update);
  return () => {
    doc.removeEventListener('visibilitychange', update);
    doc.documentElement.classList.remove(HIDDEN_WINDOW_CLASS);
  };
}
