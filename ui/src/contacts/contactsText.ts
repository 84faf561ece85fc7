import type { ContactEntry } from '../host/clientTypes';

/** What the subscription means for the user, in their words. */
export function subscriptionText(entry: Pick<ContactEntry, 'subscription' | 'ask'>): string {
  const pending = entry.ask ? ', your request is pending' : '';
  switch (entry.subscription) {
    case 'both':
      return 'sharing presence';
    case 'to':
      return 'you see their presence';
    case 'from':
      return `they see your presence${pending}`;
    default:
      return entry.ask ? 'your request is pending' : 'not sharing presence';
  }
}

/** The filter: a case-insensitive piece of the name or the JID. */
export function contactMatches(
  entry: ContactEntry,
  conversationName: string | null,
  filter: string,
): boolean {
  const wanted = filter.trim().toLowerCase();
  if (wanted === '') return true;
  return [entry.jid, entry.name ?? '', conversationName ?? ''].some((text) =>
    text.toLowerCase().includes(wanted),
  );
}
