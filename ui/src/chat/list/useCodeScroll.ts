import { elementScroll, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useRef } from 'react';

/**
 * Marks the scrolls the list or the virtualiser made themselves: their scroll events are not the user's.
 * A write's scroll event comes in the frame's scroll steps, before that frame's animation callbacks.
 */
export interface CodeScroll {
  /** A scroll the code is about to make. */
  note: () => void;
  /** The last scroll event came from the code. */
  isPending: () => boolean;
  /** The virtualiser's scroll, noted. */
  scrollToFn: (
    offset: number,
    options: { adjustments?: number; behavior?: ScrollBehavior },
    instance: Virtualizer<HTMLDivElement, HTMLDivElement>,
  ) => void;
}

export function useCodeScroll(): CodeScroll {
  const mark = useRef({ pending: false, token: 0 });
  const note = useCallback(() => {
    const current = mark.current;
    current.pending = true;
    current.token += 1;
    const token = current.token;
    requestAnimationFrame(() => {
      if (current.token === token) current.pending = false;
    });
  }, []);
  const isPending = useCallback(() => mark.current.pending, []);
  const scrollToFn = useCallback(
    (
      offset: number,
      options: { adjustments?: number; behavior?: ScrollBehavior },
      instance: Virtualizer<HTMLDivElement, HTMLDivElement>,
    ) => {
      note();
      elementScroll(offset, options, instance);
    },
    [note],
  );
  return { note, isPending, scrollToFn };
}
