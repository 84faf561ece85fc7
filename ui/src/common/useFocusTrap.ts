import { useEffect, type KeyboardEvent, type RefObject } from 'react';

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex]';

/** The elements inside `root` that Tab stops at, in document order. */
export function tabbable(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (element) => element.tabIndex >= 0 && !element.hasAttribute('disabled'),
  );
}

export interface FocusTrapOptions {
  /**
   * Where the keyboard goes when the trap goes away: `previous` — back to what had it before it opened;
   * `opener` — to the opener, but only when focus was left nowhere (a click elsewhere put it where the
   * user wanted); `none` — the owner decides.
   */
  restore: 'previous' | 'opener' | 'none';
  opener?: RefObject<HTMLElement | null> | undefined;
}

function isLost(active: Element | null): boolean {
  return active === null || active === document.body || !active.isConnected;
}

/**
 * Keeps the keyboard inside `root` while it is mounted. Focus moves in on mount (to the element marked
 * `data-autofocus`, else the first tabbable one, else `root` itself) and Tab and Shift+Tab cycle inside;
 * the returned handler goes on `root`'s onKeyDown.
 */
export function useFocusTrap(
  root: RefObject<HTMLElement | null>,
  { restore, opener }: FocusTrapOptions,
): (event: KeyboardEvent) => void {
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const button = opener?.current ?? null;
    const element = root.current;
    if (element) {
      const target = element.querySelector<HTMLElement>('[data-autofocus]') ?? tabbable(element)[0];
      (target ?? element).focus();
    }
    return () => {
      if (restore === 'previous' && previous?.isConnected) previous.focus();
      else if (restore === 'opener' && isLost(document.activeElement)) button?.focus();
    };
    // Taken once, when the trap opens: where the keyboard was and which button opened it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (event) => {
    keepTabInside(root.current, event);
  };
}

/** Tab from the last tabbable element of `root` goes to the first, Shift+Tab from the first to the last. */
export function keepTabInside(root: HTMLElement | null, event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.defaultPrevented || !root) return;
  const items = tabbable(root);
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  if (event.shiftKey && (active === first || active === root)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}
