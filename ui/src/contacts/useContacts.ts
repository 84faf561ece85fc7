import { useCallback, useEffect, useState } from 'react';
import type { ContactEntry } from '../host/clientTypes';
import { clientContacts } from '../host/commands';
import { listen } from '../host/events';
import { errorText } from '../app/text';

export interface ContactsState {
  /** The roster as the core holds it; null until it came the first time. */
  entries: ContactEntry[] | null;
  /** Asks the core again (after an action of the user's). */
  reload: () => void;
}

/** The roster for the Contacts section, asked for while the section is shown and after each change. */
export function useContacts(active: boolean): ContactsState {
  const [entries, setEntries] = useState<ContactEntry[] | null>(null);
  const [round, setRound] = useState(0);
  const reload = useCallback(() => {
    setRound((value) => value + 1);
  }, []);
  useEffect(() => {
    if (!active) return;
    let live = true;
    clientContacts().then(
      (list) => {
        if (live) setEntries(list);
      },
      (error: unknown) => {
        console.warn(`[contacts] list not available: ${errorText(error, 'no reason given')}`);
      },
    );
    return () => {
      live = false;
    };
  }, [active, round]);
  // The roster changes (a request answered, another device) bring the list again.
  useEffect(() => (active ? listen('roster', reload) : undefined), [active, reload]);
  useEffect(() => (active ? listen('subscription-request-answered', reload) : undefined), [active, reload]);
  return { entries, reload };
}
