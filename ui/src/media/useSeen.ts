// Whether an element has come into view at least once. One observer serves every element that asks.
import { useEffect, useState } from 'react';

const callbacks = new WeakMap<Element, () => void>();
let observer: IntersectionObserver | undefined;

function sharedObserver(): IntersectionObserver {
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) callbacks.get(entry.target)?.();
    }
  });
  return observer;
}

/** True once the element was in view; without IntersectionObserver everything counts as in view. */
export function useSeen(element: Element | null): boolean {
  const [seen, setSeen] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (seen || !element) return undefined;
    const watcher = sharedObserver();
    callbacks.set(element, () => {
      setSeen(true);
    });
    watcher.observe(element);
    return () => {
      watcher.unobserve(element);
      callbacks.delete(element);
    };
  }, [element, seen]);
  return seen;
}
