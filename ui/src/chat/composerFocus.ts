// Things drawn inside a conversation (a picture's viewer) hand the keyboard back to its composer when
// they close; outside a conversation there is no composer and nothing happens.
import { createContext, useContext } from 'react';

export const ComposerFocusContext = createContext<() => void>(() => undefined);

/** Puts the caret in the enclosing conversation's composer. */
export function useFocusComposer(): () => void {
  return useContext(ComposerFocusContext);
}
