import { forwardRef, useImperativeHandle, useRef } from 'react';
import type { ComposerHandle, ComposerProps } from '../contracts';

/** Placeholder until the composer lands: a text field that sends nothing. */
export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer({ name }, ref) {
  const field = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => ({
    focus: () => field.current?.focus(),
    stageFile: () => undefined,
  }));
  return <textarea ref={field} name="message" placeholder={`Message ${name}`} disabled />;
});
