import { useLayoutEffect, useRef, type RefObject } from 'react';

/** The message field, growing with its lines; its style sheet caps the height, after which it scrolls. */
export function useGrowingField(text: string): RefObject<HTMLTextAreaElement | null> {
  const field = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = 'auto';
    const borders = element.offsetHeight - element.clientHeight;
    element.style.height = `${String(element.scrollHeight + borders)}px`;
  }, [text]);
  return field;
}
