import type { MessageRecord } from '../../host/clientTypes';

export type MessageMenuAction = 'copy' | 'copy-link' | 'reply' | 'edit' | 'delete';

/** What a right-click on a message offers: text to copy, a link under the pointer, and the row's own actions. */
export function messageMenuActions(
  message: MessageRecord,
  own: boolean,
  link: string | null,
): MessageMenuAction[] {
  const actions: MessageMenuAction[] = [];
  if (message.body.trim() !== '' && !message.hasMedia) actions.push('copy');
  if (link !== null) actions.push('copy-link');
  actions.push('reply');
  if (own && !message.hasMedia) actions.push('edit');
  if (own) actions.push('delete');
  return actions;
}

/** Puts text on the clipboard; a refusal is logged, the menu has closed already. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (reason: unknown) {
    console.warn(`[chat] copying failed: ${reason instanceof Error ? reason.message : String(reason)}`);
  }
}
