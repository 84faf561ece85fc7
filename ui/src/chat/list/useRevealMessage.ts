import type { Virtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MessageRecord } from '../../host/clientTypes';

const REVEAL_MARK_MS = 1600;

export interface RevealInput {
  messages: readonly MessageRecord[];
  jid: string;
  revealId: string | null;
  revealToken: number;
  virtualizer: Virtualizer<HTMLDivElement, HTMLDivElement>;
  stopFollowing: () => void;
  nextFrame: (run: () => void) => void;
}

/**
 * A found message: the list stops following the bottom and centres it, once it is listed, and marks it
 * for a moment. Returns the id of the marked message.
 */
export function useRevealMessage(input: RevealInput): string | null {
  const { messages, jid, revealId, revealToken, virtualizer, stopFollowing, nextFrame } = input;
  const revealedFor = useRef(0);
  const [marked, setMarked] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (revealId === null || revealedFor.current === revealToken) return;
    const index = messages.findIndex((message) => message.id === revealId);
    if (index < 0) return;
    revealedFor.current = revealToken;
    stopFollowing();
    virtualizer.scrollToIndex(index, { align: 'center' });
    // Rows around it are measured only once drawn: centred again after that.
    nextFrame(() => {
      virtualizer.scrollToIndex(index, { align: 'center' });
    });
    // The mark starts with the scroll, which needs the list as laid out.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setMarked(revealId);
  }, [messages, jid, revealId, revealToken, virtualizer, stopFollowing, nextFrame]);
  useEffect(() => {
    if (marked === null) return undefined;
    const timer = setTimeout(() => {
      setMarked(null);
    }, REVEAL_MARK_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [marked, revealToken]);
  return marked;
}
