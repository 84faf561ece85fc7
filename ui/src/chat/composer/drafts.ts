// Unsent text per conversation. The chat view is rebuilt for every conversation, so the text has to
// live outside it to survive switching chats. While a message is being edited this holds the draft
// from before the edit, which comes back when the edit ends.

const drafts = new Map<string, string>();

export function readDraft(jid: string): string {
  return drafts.get(jid) ?? '';
}

export function writeDraft(jid: string, text: string): void {
  if (text === '') drafts.delete(jid);
  else drafts.set(jid, text);
}

/** Forgets the draft when it is still `text` (it was just sent); says whether it did. */
export function clearDraftIf(jid: string, text: string): boolean {
  if (readDraft(jid) !== text) return false;
  drafts.delete(jid);
  return true;
}

/** Forgets every draft: another account signs in. */
export function clearAllDrafts(): void {
  drafts.clear();
}
