/**
 * Where an arrow key moves focus in a grid of `count` items laid out in rows of `columns` (1 for a list):
 * the index to focus, or null for keys that do not move. Moves stop at the edges rather than wrap.
 */
export function arrowTarget(key: string, index: number, count: number, columns: number): number | null {
  if (count <= 0) return null;
  let next: number;
  switch (key) {
    case 'ArrowRight':
      next = columns > 1 ? index + 1 : index;
      break;
    case 'ArrowLeft':
      next = columns > 1 ? index - 1 : index;
      break;
    case 'ArrowDown':
      next = index + columns;
      break;
    case 'ArrowUp':
      next = index - columns;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = count - 1;
      break;
    default:
      return null;
  }
  return next < 0 || next >= count ? index : next;
}

/** Focuses the `index`-th element marked `data-roving` inside `container`. */
export function focusRoving(container: HTMLElement, index: number): void {
  container.querySelectorAll<HTMLElement>('[data-roving]')[index]?.focus();
}
