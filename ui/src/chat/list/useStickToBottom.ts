import {
  useCallback,
  useLayoutEffect,
  useRef,
  type KeyboardEvent,
  type PointerEvent,
  type WheelEvent,
} from 'react';
import type { MessageRecord } from '../../host/clientTypes';
import {
  BOTTOM_SLACK_PX,
  INITIAL_STICK_STATE,
  distanceFromBottom,
  isSticking,
  listHeight,
  onListChange,
  onRowResize,
  onScroll,
  onUserScroll,
  settle,
  type Geometry,
  type StickState,
} from './stickToBottom';
import type { CodeScroll } from './useCodeScroll';
import { useVirtualRows } from './useVirtualRows';

// Keys that scroll the region; the ones moving down say nothing when the bottom is already in view.
const SCROLL_KEYS_UP = new Set(['PageUp', 'ArrowUp', 'Home']);
const SCROLL_KEYS_DOWN = new Set(['PageDown', 'ArrowDown', 'End']);

function geometryOf(region: HTMLElement): Geometry {
  return { contentHeight: region.scrollHeight, scrollTop: region.scrollTop, viewHeight: region.clientHeight };
}

function isControl(target: EventTarget): boolean {
  return (
    target instanceof Element &&
    target.closest('button, a, input, textarea, select, [contenteditable]') !== null
  );
}

export interface StickToBottomInput {
  jid: string;
  messages: readonly MessageRecord[];
  nextFrame: (run: () => void) => void;
  /** The scrolls the list makes itself. */
  codeScroll: CodeScroll;
  /** The user brought the bottom into view after scrolling away. */
  onReachedBottom: () => void;
  /** The user scrolled on their own (the page above may stop waiting for the top). */
  onUserScrollAway: () => void;
}

/**
 * The scrolling region and its virtualised rows (`region` on the scroller, `inner` on the rows' box).
 * Keeps the list at the newest message until the user scrolls away, and again once they come back to the
 * bottom; rows measured after they are drawn (pictures, long texts) do not pull the view off it. The
 * decisions are the pure rules of `stickToBottom`; this applies them to the region.
 */
export function useStickToBottom(input: StickToBottomInput) {
  const { jid, messages, nextFrame, codeScroll } = input;
  const noteCodeScroll = codeScroll.note;
  const count = messages.length;
  // Before the virtualiser's own effects, which may report measurements at once.
  const latest = useRef(input);
  useLayoutEffect(() => {
    latest.current = input;
  });
  const region = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const settleSoon = useRef<() => void>(() => undefined);
  const stick = useRef<StickState>(INITIAL_STICK_STATE);
  const rowsResized = useRef(() => {
    const list = latest.current;
    stick.current = onRowResize(stick.current, list.jid, list.messages.length);
    settleSoon.current();
  });
  const rows = useVirtualRows({
    region,
    messages,
    scrollToFn: codeScroll.scrollToFn,
    onRowsResized: rowsResized,
    onLastRowMeasured: settleSoon,
  });
  const { virtualizer } = rows;

  const applyHeight = useCallback(() => {
    const element = inner.current;
    if (!element) return;
    const decision = listHeight(
      stick.current,
      latest.current.jid,
      virtualizer.getTotalSize(),
      latest.current.messages.length,
    );
    stick.current = decision.state;
    element.style.height = `${decision.height}px`;
  }, [virtualizer]);

  const scrollToEnd = useCallback(() => {
    const element = region.current;
    const total = latest.current.messages.length;
    if (!element || total === 0) return;
    virtualizer.scrollToIndex(total - 1, { align: 'end' });
    if (isSticking(stick.current, latest.current.jid)) {
      applyHeight();
      noteCodeScroll();
      element.scrollTop = element.scrollHeight;
    }
  }, [virtualizer, applyHeight, noteCodeScroll]);

  const settleNow = useCallback(() => {
    const element = region.current;
    if (!element) return;
    const { jid: current, messages: list } = latest.current;
    const decision = settle(stick.current, current, list.length, geometryOf(element));
    stick.current = decision.state;
    if (decision.scrollToEnd) scrollToEnd();
    else applyHeight();
    settleSoon.current();
  }, [scrollToEnd, applyHeight]);

  // At most one settle waits for a frame.
  const settleQueued = useRef(false);
  useLayoutEffect(() => {
    settleSoon.current = () => {
      if (settleQueued.current || !isSticking(stick.current, latest.current.jid)) return;
      settleQueued.current = true;
      nextFrame(() => {
        settleQueued.current = false;
        settleNow();
      });
    };
  }, [nextFrame, settleNow]);

  const lastId = messages[count - 1]?.id ?? null;
  useLayoutEffect(() => {
    const decision = onListChange(stick.current, { jid, count, lastId, hasRegion: region.current !== null });
    stick.current = decision.state;
    if (decision.scrollToEnd) {
      scrollToEnd();
      nextFrame(() => {
        scrollToEnd();
        nextFrame(settleNow);
      });
    }
    if (decision.settle) settleNow();
  }, [messages, jid, count, lastId, scrollToEnd, settleNow, nextFrame]);

  // Every render may bring a new total size from the virtualiser.
  useLayoutEffect(() => {
    applyHeight();
  });

  /** The list stops following the bottom (a found message is shown). */
  const stopFollowing = useCallback(() => {
    stick.current = onUserScroll(stick.current, latest.current.jid);
    applyHeight();
  }, [applyHeight]);

  const following = useCallback(() => isSticking(stick.current, latest.current.jid), []);

  const userScrolls = useCallback(
    (towardBottom: boolean) => {
      const element = region.current;
      if (!element || element.scrollHeight <= element.clientHeight) return;
      if (towardBottom && distanceFromBottom(geometryOf(element)) <= BOTTOM_SLACK_PX) return;
      stick.current = onUserScroll(stick.current, latest.current.jid);
      latest.current.onUserScrollAway();
      applyHeight();
    },
    [applyHeight],
  );

  /** After a scroll event: whether the user reached the bottom (scrolls the code made do not count). */
  const checkBottom = useCallback((byCode: boolean) => {
    const element = region.current;
    if (!element) return;
    const decision = onScroll(stick.current, latest.current.jid, geometryOf(element), byCode);
    stick.current = decision.state;
    if (decision.reachedBottom) latest.current.onReachedBottom();
  }, []);

  const onWheel = useCallback(
    (event: WheelEvent<HTMLDivElement>) => {
      userScrolls(event.deltaY > 0);
    },
    [userScrolls],
  );
  const onTouchStart = useCallback(() => {
    userScrolls(false);
  }, [userScrolls]);
  // A touch that ended without moving the list away leaves it following.
  const onTouchEnd = useCallback(() => {
    checkBottom(false);
  }, [checkBottom]);
  const onPointerDown = useCallback(
    (event: PointerEvent<HTMLDivElement>) => {
      // On the region itself, not on a row: its scroll bar.
      if (event.target === event.currentTarget) userScrolls(false);
    },
    [userScrolls],
  );
  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key === ' ' || event.key === 'Spacebar') {
        if (!isControl(event.target)) userScrolls(!event.shiftKey);
      } else if (SCROLL_KEYS_UP.has(event.key)) userScrolls(false);
      else if (SCROLL_KEYS_DOWN.has(event.key)) userScrolls(true);
    },
    [userScrolls],
  );

  return {
    region,
    inner,
    virtualizer,
    following,
    stopFollowing,
    checkBottom,
    handlers: {
      onWheel,
      onTouchStart,
      onTouchEnd,
      onPointerDown,
      onKeyDown,
      onFocus: rows.onFocus,
      onBlur: rows.onBlur,
    },
  };
}
