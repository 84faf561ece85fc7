// The composer's decisions, kept apart from React so that each rule reads (and is tested) as a table.
import type { MessageRecord } from '../../host/clientTypes';

/** What the composer is doing with the text: a new message, an answer, or a correction. */
export type ComposerMode = 'write' | 'reply' | 'edit';

export function composerMode(replyTarget: string | null, editTarget: string | null): ComposerMode {
  if (editTarget !== null) return 'edit';
  if (replyTarget !== null) return 'reply';
  return 'write';
}

export function placeholderFor(mode: ComposerMode, name: string, self: boolean): string {
  if (mode === 'edit') return 'Edit message…';
  if (mode === 'reply') return `Reply to ${name}…`;
  if (self) return 'Write a note…';
  return `Message ${name}`;
}

export interface KeyFacts {
  key: string;
  shiftKey: boolean;
  /** An input method is composing: its Enter confirms a candidate, it is not ours. */
  isComposing: boolean;
  keyCode: number;
}

/** Keyboards report 229 for every key an input method holds, in engines that lack isComposing. */
const IME_KEY_CODE = 229;

/** "send" suppresses the key's default; "default" lets the field have it (Shift+Enter is a newline). */
export function enterAction(facts: KeyFacts): 'send' | 'default' {
  if (facts.key !== 'Enter') return 'default';
  if (facts.isComposing || facts.keyCode === IME_KEY_CODE) return 'default';
  return facts.shiftKey ? 'default' : 'send';
}

export interface OpenThings {
  menuOpen: boolean;
  mode: ComposerMode;
  staged: boolean;
}

export type EscapeAction = 'close-menu' | 'leave-edit' | 'leave-reply' | 'unstage' | 'pass';

/** The innermost open thing takes the Escape; "pass" leaves it to the layout around the composer. */
export function escapeAction(open: OpenThings): EscapeAction {
  if (open.menuOpen) return 'close-menu';
  if (open.mode === 'edit') return 'leave-edit';
  if (open.mode === 'reply') return 'leave-reply';
  if (open.staged) return 'unstage';
  return 'pass';
}

export interface SendFacts {
  replyTarget: string | null;
  editTarget: string | null;
  online: boolean;
  text: string;
  /** A file waits above the card. */
  staged: boolean;
  /** A send or an upload is running. */
  busy: boolean;
}

/** What Enter or the send button does now; "none" when nothing can go (the button says why). */
export type SendPlan =
  | { kind: 'edit'; messageId: string; text: string }
  | { kind: 'reply'; replyTo: string; text: string }
  | { kind: 'message'; text: string }
  | { kind: 'file'; caption: string | null }
  | { kind: 'none' };

export function sendPlan(facts: SendFacts): SendPlan {
  if (!facts.online || facts.busy) return { kind: 'none' };
  const text = facts.text.trim();
  // A correction is about the text only: a staged file waits for the next message.
  if (facts.editTarget !== null) {
    return text === '' ? { kind: 'none' } : { kind: 'edit', messageId: facts.editTarget, text };
  }
  if (facts.staged) {
    return { kind: 'file', caption: text === '' ? null : text };
  }
  if (text === '') return { kind: 'none' };
  if (facts.replyTarget !== null) return { kind: 'reply', replyTo: facts.replyTarget, text };
  return { kind: 'message', text };
}

export interface SendButtonLook {
  label: 'Send' | 'Save edit';
  title: string;
  disabled: boolean;
}

export function sendButtonLook(facts: SendFacts): SendButtonLook {
  const label = facts.editTarget !== null ? 'Save edit' : 'Send';
  return { label, title: label, disabled: sendPlan(facts).kind === 'none' };
}

/** The composer's state that a send started from and that a finished send is compared with. */
export interface SendSnapshot {
  text: string;
  replyTarget: string | null;
  editTarget: string | null;
}

/**
 * A text send empties the field at once, so what the user types after Enter is the next message. After
 * it succeeds the reply or edit mode ends only while it is still the one the send was made in; after it
 * fails its text comes back, unless the user has already typed something new (nothing sent goes twice).
 */
export function afterTextSent(sent: SendSnapshot, now: SendSnapshot): { clearTargets: boolean } {
  const hadTarget = sent.replyTarget !== null || sent.editTarget !== null;
  return {
    clearTargets: hadTarget && now.replyTarget === sent.replyTarget && now.editTarget === sent.editTarget,
  };
}

export function textAfterFailedSend(sent: SendSnapshot, now: SendSnapshot): string {
  const sameMode = now.replyTarget === sent.replyTarget && now.editTarget === sent.editTarget;
  return sameMode && now.text.trim() === '' ? sent.text : now.text;
}

/** One line of a message for the bar: its first line of text, else its attachment's name. */
export function quoteLine(message: MessageRecord | undefined): string {
  if (!message) return '…';
  const line = message.body.split('\n').find((part) => part.trim() !== '');
  if (line !== undefined) return line.trim();
  if (message.hasMedia) return message.mediaName ?? message.mediaKind ?? 'attachment';
  return '…';
}
