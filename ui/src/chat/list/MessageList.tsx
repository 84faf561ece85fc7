import { defaultRangeExtractor, elementScroll, useVirtualizer, type Range } from '@tanstack/react-virtual';
import type { Virtualizer } from '@tanstack/react-virtual';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type WheelEvent,
} from 'react';
import { localPart } from '../../app/text';
import type { MessageRecord } from '../../host/clientTypes';
import type { MessageListProps } from '../contracts';
import { dayLabel, listLayout, untilNextMidnight } from './days';
import { MessageMenu } from './MessageMenu';
import { copyText, messageMenuActions, type MessageMenuAction } from './messageMenuActions';
import { MessageRow } from './MessageRow';
import { ScrollBackRow } from './ScrollBackRow';
import { useScrollBack } from './scrollBack';
import { isDeleted } from './text';
import {
  BOTTOM_SLACK_PX,
  INITIAL_STICK_STATE,
  ROW_ESTIMATE_PX,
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
import './messageList.css';

interface OpenMenu {
  message: MessageRecord;
  x: number;
  y: number;
  actions: MessageMenuAction[];
  link: string | null;
}

const OVERSCAN = 8;
const HIGHLIGHT_MS = 320;
const REVEAL_MARK_MS = 1600;

const estimateSize = () => ROW_ESTIMATE_PX;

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

function MessageListView(props: MessageListProps) {
  const { jid, name, ownJid, messages, byId, replyTarget, editTarget } = props;
  const count = messages.length;
  const region = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const stick = useRef<StickState>(INITIAL_STICK_STATE);

  // The latest props for callbacks that must keep their identity (rows, frames, the virtualiser).
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const reply = useCallback((id: string) => {
    latest.current.onReply(id);
  }, []);
  const edit = useCallback((id: string) => {
    latest.current.onEdit(id);
  }, []);
  const requestRetract = useCallback((id: string) => {
    latest.current.onRequestRetract(id);
  }, []);
  const retry = useCallback((id: string) => {
    latest.current.onRetry(id);
  }, []);

  // A right-click on a message opens its own menu; nothing else of the page has one.
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const closeMenu = useCallback(() => {
    setMenu(null);
  }, []);
  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    const id = target?.closest('[data-message-id]')?.getAttribute('data-message-id') ?? null;
    const message = id === null ? undefined : byId.get(id);
    if (!message || isDeleted(message)) return;
    event.preventDefault();
    const link = target?.closest('a[href]')?.getAttribute('href') ?? null;
    const own = message.from === ownJid && message.to === jid;
    setMenu({
      message,
      x: event.clientX,
      y: event.clientY,
      actions: messageMenuActions(message, own, link),
      link,
    });
  };
  const choose = (action: MessageMenuAction) => {
    const open = menu;
    setMenu(null);
    if (!open) return;
    const id = open.message.id;
    if (action === 'copy') void copyText(open.message.body);
    else if (action === 'copy-link' && open.link !== null) void copyText(open.link);
    else if (action === 'reply') latest.current.onReply(id);
    else if (action === 'edit') latest.current.onEdit(id);
    else if (action === 'delete') latest.current.onRequestRetract(id);
  };

  // Scrolls the list or the virtualiser made themselves: their scroll events are not the user's.
  // A write's scroll event comes in the frame's scroll steps, before that frame's animation callbacks.
  const codeScroll = useRef({ pending: false, token: 0 });
  const noteCodeScroll = useCallback(() => {
    const mark = codeScroll.current;
    mark.pending = true;
    mark.token += 1;
    const token = mark.token;
    requestAnimationFrame(() => {
      if (mark.token === token) mark.pending = false;
    });
  }, []);
  const scrollToFn = useCallback(
    (
      offset: number,
      options: { adjustments?: number; behavior?: ScrollBehavior },
      instance: Virtualizer<HTMLDivElement, HTMLDivElement>,
    ) => {
      noteCodeScroll();
      elementScroll(offset, options, instance);
    },
    [noteCodeScroll],
  );

  // The focused row stays mounted when scrolled out of view, so focus is never lost to the page.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusedIndex = useMemo(
    () => (focusedId === null ? -1 : messages.findIndex((message) => message.id === focusedId)),
    [messages, focusedId],
  );
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focusedIndex < 0 || focusedIndex >= range.count || indexes.includes(focusedIndex)) return indexes;
      return [...indexes, focusedIndex].sort((a, b) => a - b);
    },
    [focusedIndex],
  );
  const getItemKey = useCallback((index: number) => messages[index]?.id ?? index, [messages]);

  const frames = useRef(new Set<number>());
  const nextFrame = useCallback((run: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      run();
    });
    frames.current.add(id);
  }, []);
  useEffect(() => {
    const pending = frames.current;
    return () => {
      for (const id of pending) cancelAnimationFrame(id);
      pending.clear();
    };
  }, []);

  const lastMeasured = useRef<{ key: unknown; size: number } | null>(null);
  const lastTotal = useRef(0);
  const settleSoon = useRef<() => void>(() => undefined);
  // The virtualiser's functions change as it measures; nothing memoised here holds on to them.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count,
    getScrollElement: () => region.current,
    estimateSize,
    overscan: OVERSCAN,
    getItemKey,
    rangeExtractor,
    scrollToFn,
    onChange: (instance) => {
      // A row grew or shrank (a picture decoded): a view at the bottom follows it.
      const total = instance.getTotalSize();
      if (total !== lastTotal.current) {
        lastTotal.current = total;
        stick.current = onRowResize(stick.current, latest.current.jid, instance.options.count);
        settleSoon.current();
      }
      // The last row measured (or measured anew) while holding the bottom: settle once it is laid out.
      const last = instance.options.count - 1;
      if (last < 0) return;
      const key = instance.options.getItemKey(last);
      const size = instance.itemSizeCache.get(key);
      if (size === undefined) return;
      const previous = lastMeasured.current;
      if (previous && previous.key === key && previous.size === size) return;
      lastMeasured.current = { key, size };
      settleSoon.current();
    },
  });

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

  // A found message: the list stops following the bottom and centres it, once it is listed.
  const { revealId = null, revealToken = 0 } = props;
  const revealedFor = useRef(0);
  const [marked, setMarked] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (revealId === null || revealedFor.current === revealToken) return;
    const index = messages.findIndex((message) => message.id === revealId);
    if (index < 0) return;
    revealedFor.current = revealToken;
    stick.current = onUserScroll(stick.current, jid);
    applyHeight();
    virtualizer.scrollToIndex(index, { align: 'center' });
    // Rows around it are measured only once drawn: centred again after that.
    nextFrame(() => {
      virtualizer.scrollToIndex(index, { align: 'center' });
    });
    setMarked(revealId);
  }, [messages, jid, revealId, revealToken, virtualizer, applyHeight, nextFrame]);
  useEffect(() => {
    if (marked === null) return undefined;
    const timer = setTimeout(() => {
      setMarked(null);
    }, REVEAL_MARK_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [marked, revealToken]);

  // Every render may bring a new total size from the virtualiser.
  useLayoutEffect(() => {
    applyHeight();
  });

  const userScrolls = useCallback(
    (towardBottom: boolean) => {
      const element = region.current;
      if (!element || element.scrollHeight <= element.clientHeight) return;
      if (towardBottom && distanceFromBottom(geometryOf(element)) <= BOTTOM_SLACK_PX) return;
      stick.current = onUserScroll(stick.current, latest.current.jid);
      releaseTop.current();
      applyHeight();
    },
    [applyHeight],
  );

  const checkBottom = useCallback((byCode: boolean) => {
    const element = region.current;
    if (!element) return;
    const decision = onScroll(stick.current, latest.current.jid, geometryOf(element), byCode);
    stick.current = decision.state;
    if (decision.reachedBottom) latest.current.onReachedBottom();
  }, []);

  const checkTop = useRef<() => void>(() => undefined);
  const releaseTop = useRef<() => void>(() => undefined);
  const onRegionScroll = useCallback(() => {
    checkBottom(codeScroll.current.pending);
    checkTop.current();
  }, [checkBottom]);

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

  const onFocus = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const slot = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-index]') : null;
    const index = slot ? Number(slot.dataset.index) : -1;
    setFocusedId(latest.current.messages[index]?.id ?? null);
  }, []);
  const onBlur = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !event.currentTarget.contains(next)) setFocusedId(null);
  }, []);

  // The newest message plays its entrance when the list grows (also on the first fill).
  const [entrance, setEntrance] = useState<{ count: number; id: string | null }>({ count: 0, id: null });
  if (count !== entrance.count) {
    const grew = count > entrance.count && lastId !== null && lastId !== entrance.id;
    setEntrance({ count, id: grew ? lastId : entrance.id });
  }
  const highlighted = entrance.id;
  useEffect(() => {
    if (highlighted === null) return;
    const timer = setTimeout(() => {
      setEntrance((current) => (current.id === highlighted ? { ...current, id: null } : current));
    }, HIGHLIGHT_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [highlighted]);

  // "Today" turns into "Yesterday" at midnight while the chat stays open.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setTimeout(
      () => {
        setNow(Date.now());
      },
      untilNextMidnight(now) + 1000,
    );
    return () => {
      clearTimeout(timer);
    };
  }, [now]);

  const loadOlder = useCallback(() => latest.current.onLoadOlder(), []);
  const following = useCallback(() => isSticking(stick.current, latest.current.jid), []);
  const scrollBack = useScrollBack({
    regionRef: region,
    count,
    following,
    load: loadOlder,
    nextFrame,
    noteCodeScroll,
  });

  checkTop.current = scrollBack.check;
  releaseTop.current = scrollBack.release;

  const layout = listLayout(messages);
  const ownName = localPart(ownJid);

  return (
    <div
      ref={region}
      className="message-list"
      tabIndex={0}
      role="log"
      aria-label={`Messages with ${name}`}
      onScroll={onRegionScroll}
      onWheel={onWheel}
      onTouchStart={onTouchStart}
      onTouchEnd={onTouchEnd}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
      onContextMenu={onContextMenu}
    >
      {menu !== null ? (
        <MessageMenu actions={menu.actions} x={menu.x} y={menu.y} onChoose={choose} onDismiss={closeMenu} />
      ) : null}
      {count === 0 ? (
        <p className="message-list__empty">No messages yet</p>
      ) : (
        // A list, so that a screen reader announces each message (author, time, status, text) and where
        // it is among all of them, though only the ones in view are drawn.
        <div ref={inner} className="message-list__inner" role="list">
          {virtualizer.getVirtualItems().map((item) => {
            const message = messages[item.index];
            if (!message) return null;
            return (
              <div
                key={item.key}
                ref={virtualizer.measureElement}
                data-index={item.index}
                className="message-list__slot"
                role="listitem"
                aria-posinset={item.index + 1}
                aria-setsize={count}
                style={{ transform: `translateY(${item.start}px)` }}
              >
                {item.index === 0 ? (
                  <ScrollBackRow state={scrollBack.state} onRetry={scrollBack.retry} />
                ) : null}
                <MessageRow
                  jid={jid}
                  message={message}
                  own={message.from === ownJid && message.to === jid}
                  name={name}
                  ownName={ownName}
                  quoted={message.replyTo === undefined ? undefined : byId.get(message.replyTo)}
                  dayLabel={layout.dayStart[item.index] === true ? dayLabel(message.timestamp, now) : null}
                  firstNew={layout.firstNew === item.index}
                  highlighted={highlighted === message.id}
                  targeted={message.id === replyTarget || message.id === editTarget}
                  revealed={message.id === marked}
                  onReply={reply}
                  onEdit={edit}
                  onRequestRetract={requestRetract}
                  onRetry={retry}
                />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

/** The conversation's messages, virtualised, kept at the newest one until the user scrolls away. */
export const MessageList = memo(MessageListView);
