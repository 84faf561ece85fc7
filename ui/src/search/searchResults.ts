import type { MessageSearchHit } from '../host/clientTypes';

export interface SearchGroup {
  conversation: string;
  hits: MessageSearchHit[];
}

/**
 * The hits (newest first) grouped by conversation: a group comes where its newest hit came, and keeps
 * its hits newest first.
 */
export function groupHits(hits: readonly MessageSearchHit[]): SearchGroup[] {
  const groups: SearchGroup[] = [];
  const byConversation = new Map<string, SearchGroup>();
  for (const hit of hits) {
    let group = byConversation.get(hit.conversation);
    if (group === undefined) {
      group = { conversation: hit.conversation, hits: [] };
      byConversation.set(hit.conversation, group);
      groups.push(group);
    }
    group.hits.push(hit);
  }
  return groups;
}

/** The hits in the order they are shown (group by group), for moving through them with the keys. */
export function shownOrder(groups: readonly SearchGroup[]): MessageSearchHit[] {
  return groups.flatMap((group) => group.hits);
}

/** The next active position after Up or Down, staying inside the list. */
export function movedIndex(index: number, key: 'ArrowUp' | 'ArrowDown', count: number): number {
  if (count === 0) return 0;
  const next = key === 'ArrowDown' ? index + 1 : index - 1;
  return Math.min(Math.max(next, 0), count - 1);
}

/** The hit's date: the time of day for today, else the date. */
export function hitDate(timestamp: number, now: number): string {
  const date = new Date(timestamp);
  const today = new Date(now);
  if (date.toDateString() === today.toDateString()) {
    return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  }
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}
