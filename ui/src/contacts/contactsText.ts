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

/** The name shown for a contact: the roster's, else the conversation's, else the JID's local part. */
export function contactName(entry: ContactEntry, conversationName: string | null): string {
  return entry.name ?? conversationName ?? entry.jid.split('@')[0] ?? entry.jid;
}

export type ContactPresence = 'online' | 'offline' | 'blocked';

export function contactPresence(entry: ContactEntry, online: boolean): ContactPresence {
  if (entry.blocked) return 'blocked';
  return online ? 'online' : 'offline';
}
