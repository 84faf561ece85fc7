// Scrolling back: older messages are asked for when the user nears the top of the list, one page at a
// time; the row at the top says what is happening. Rows inserted above keep the reading position: the
// message at the top of the view stays where it was on screen.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

/** Close enough to the top to ask for the page before. */
const NEAR_TOP_PX = 600;
/** Frames the position is held for while the new rows are measured. */
const ANCHOR_FRAMES = 4;

export type ScrollBackState =
  { kind: 'idle' } | { kind: 'loading' } | { kind: 'beginning' } | { kind: 'failed'; reason: string };

export interface OlderPage {
  added: number;
  beginning: boolean;
}

interface Anchor {
  id: string;
  /** Its top, from the view's top. */
  offset: number;
  /** Its top, from the end of the list's content: rows coming in above leave this as it is. */
  fromEnd: number;
}

function offsetInView(region: HTMLElement, row: HTMLElement): number {
  return row.getBoundingClientRect().top - region.getBoundingClientRect().top;
}

/** The first message still (partly) in view. */
function topAnchor(region: HTMLElement): Anchor | null {
  for (const row of region.querySelectorAll<HTMLElement>('[data-message-id]')) {
    const offset = offsetInView(region, row);
    if (offset + row.offsetHeight > 0) {
      return {
        id: row.dataset.messageId ?? '',
        offset,
        fromEnd: region.scrollHeight - region.scrollTop - offset,
      };
    }
  }
  return null;
}

interface Options {
  regionRef: React.RefObject<HTMLDivElement | null>;
  count: number;
  /** Whether the list follows its bottom now (then it keeps its own position). */
  following: () => boolean;
  load: () => Promise<OlderPage>;
  nextFrame: (run: () => void) => void;
  /** Tells the list a scroll position it set itself. */
  noteCodeScroll: () => void;
}

export function useScrollBack({ regionRef, count, following, load, nextFrame, noteCodeScroll }: Options) {
  const [state, setState] = useState<ScrollBackState>({ kind: 'idle' });
  const running = useRef(false);
  const anchor = useRef<Anchor | null>(null);

  const hold = useCallback(() => {
    const element = regionRef.current;
    const held = anchor.current;
    if (!element || held === null) return;
    const row = element.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(held.id)}"]`);
    if (!row) {
      // A page taller than the view pushed it out of the rows drawn: its distance from the end still
      // places it (the rows below it are measured), and the next frame draws it to set it exactly.
      const top = element.scrollHeight - held.fromEnd - held.offset;
      if (Math.abs(element.scrollTop - top) >= 1) {
        noteCodeScroll();
        element.scrollTop = top;
      }
      return;
    }
    const moved = offsetInView(element, row) - held.offset;
    if (Math.abs(moved) >= 1) {
      noteCodeScroll();
      element.scrollTop += moved;
    }
  }, [regionRef, noteCodeScroll]);

  const request = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setState({ kind: 'loading' });
    load().then(
      (page: OlderPage | null) => {
        running.current = false;
        // Nothing added and no beginning either would ask again at once: taken as the beginning.
        const more = page !== null && !page.beginning && page.added > 0;
        setState(more ? { kind: 'idle' } : { kind: 'beginning' });
      },
      (error: unknown) => {
        running.current = false;
        setState({ kind: 'failed', reason: error instanceof Error ? error.message : String(error) });
      },
    );
  }, [load]);

  /** The view moved: near the top (or with nothing to scroll), the page before is asked for. */
  const check = useCallback(() => {
    const element = regionRef.current;
    if (!element || count === 0 || running.current || state.kind !== 'idle') return;
    const scrollable = element.scrollHeight > element.clientHeight;
    if (scrollable && element.scrollTop > NEAR_TOP_PX) return;
    anchor.current = following() ? null : topAnchor(element);
    request();
  }, [regionRef, count, state.kind, following, request]);

  // Rows came in above (or the top row changed): the reading position holds while they are measured.
  useLayoutEffect(() => {
    if (anchor.current === null) return;
    hold();
    let frames = ANCHOR_FRAMES;
    const again = () => {
      hold();
      frames -= 1;
      if (frames > 0) nextFrame(again);
      else if (!running.current) anchor.current = null;
    };
    nextFrame(again);
  }, [count, state.kind, hold, nextFrame]);

  // A list that does not fill the view gives no scroll to react to.
  useLayoutEffect(() => {
    check();
  }, [check]);

  const retry = useCallback(() => {
    const element = regionRef.current;
    anchor.current = element && !following() ? topAnchor(element) : null;
    request();
  }, [regionRef, following, request]);

  /** The user took the view elsewhere: rows above no longer move it. */
  const release = useCallback(() => {
    if (!running.current) anchor.current = null;
  }, []);

  /** The view moved while a page is on its way: where the user scrolled to is what the rows keep. */
  const moved = useCallback(
    (byCode: boolean) => {
      const element = regionRef.current;
      if (byCode || !running.current || anchor.current === null || !element) return;
      anchor.current = topAnchor(element);
    },
    [regionRef],
  );

  return { state, check, retry, release, moved };
}
