import { defaultRangeExtractor, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type RefObject,
} from 'react';
import type { MessageRecord } from '../../host/clientTypes';
import { ROW_ESTIMATE_PX } from './stickToBottom';

const OVERSCAN = 8;
const estimateSize = () => ROW_ESTIMATE_PX;

export interface VirtualRowsInput {
  region: RefObject<HTMLDivElement | null>;
  messages: readonly MessageRecord[];
  scrollToFn: (
    offset: number,
    options: { adjustments?: number; behavior?: ScrollBehavior },
    instance: Virtualizer<HTMLDivElement, HTMLDivElement>,
  ) => void;
  /** The rows' total height changed (a picture decoded): a view at the bottom follows it. */
  onRowsResized: RefObject<() => void>;
  /** The last row was measured, or measured anew: what holds the bottom settles once it is laid out. */
  onLastRowMeasured: RefObject<() => void>;
}

/**
 * The rows that are drawn: the ones in view and a few around them, plus the focused one, which stays
 * mounted when scrolled out of view so that focus is never lost to the page.
 */
export function useVirtualRows(input: VirtualRowsInput) {
  const { region, messages, scrollToFn, onRowsResized, onLastRowMeasured } = input;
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

  const lastMeasured = useRef<{ key: unknown; size: number } | null>(null);
  const lastTotal = useRef(0);
  // The virtualiser's functions change as it measures; nothing memoised here holds on to them.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: messages.length,
    getScrollElement: () => region.current,
    estimateSize,
    overscan: OVERSCAN,
    getItemKey,
    rangeExtractor,
    scrollToFn,
    onChange: (instance) => {
      const total = instance.getTotalSize();
      if (total !== lastTotal.current) {
        lastTotal.current = total;
        onRowsResized.current();
      }
      const last = instance.options.count - 1;
      if (last < 0) return;
      const key = instance.options.getItemKey(last);
      const size = instance.itemSizeCache.get(key);
      if (size === undefined) return;
      const previous = lastMeasured.current;
      if (previous && previous.key === key && previous.size === size) return;
      lastMeasured.current = { key, size };
      onLastRowMeasured.current();
    },
  });

  const latestMessages = useRef(messages);
  useLayoutEffect(() => {
    latestMessages.current = messages;
  });
  const onFocus = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const slot = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-index]') : null;
    const index = slot ? Number(slot.dataset.index) : -1;
    setFocusedId(latestMessages.current[index]?.id ?? null);
  }, []);
  const onBlur = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !event.currentTarget.contains(next)) setFocusedId(null);
  }, []);

  return { virtualizer, onFocus, onBlur };
}
