import { useRef, type ChangeEvent, type ClipboardEvent, type RefObject } from 'react';
import type { AttachKind } from './AttachMenu';

/** The ways a file reaches the composer besides a drop: the system's file chooser and a paste. */
export function useFilePicking(stage: (file: File) => void, field: RefObject<HTMLTextAreaElement | null>) {
  const chooser = useRef<HTMLInputElement>(null);

  const choose = (kind: AttachKind) => {
    const input = chooser.current;
    if (!input) return;
    input.accept = kind === 'image' ? 'image/*' : '';
    input.click();
    field.current?.focus();
  };

  const onChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Reset, so that choosing the same file again is a change too.
    event.target.value = '';
    if (file) stage(file);
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const clipboard = event.clipboardData;
    // Text wins: a copied spreadsheet cell or web page also carries a picture of itself.
    if (clipboard.getData('text/plain') !== '') return;
    const file = clipboard.files[0];
    if (!file) return;
    event.preventDefault();
    stage(file);
  };

  return { chooser, choose, onChosen, onPaste };
}
