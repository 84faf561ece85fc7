import { useEffect, useRef, type RefObject } from 'react';

export interface OutsidePressOptions {
  /** Heard before the press reaches anything on the page (a menu that must close before a row reacts). */
  capture?: boolean;
  /** Off while the thing it guards is closed. */
  enabled?: boolean;
}

/**
 * Calls `onOutside` for a pointer press outside every element of `inside`: the open thing itself and the
 * button that opened it (a press on that is its own toggle).
 */
export function useOutsidePress(
  inside: readonly RefObject<HTMLElement | null>[],
  onOutside: () => void,
  { capture = false, enabled = true }: OutsidePressOptions = {},
): void {
  const latest = useRef({ inside, onOutside });
  useEffect(() => {
    latest.current = { inside, onOutside };
  });

  useEffect(() => {
    if (!enabled) return undefined;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      const { inside: elements, onOutside: dismiss } = latest.current;
      if (elements.some((element) => element.current?.contains(target) === true)) return;
      dismiss();
    };
    document.addEventListener('pointerdown', onPointerDown, capture);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, capture);
    };
  }, [capture, enabled]);
}
