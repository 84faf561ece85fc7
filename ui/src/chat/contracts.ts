// What the parts of the chat view offer each other: the view (ChatView) owns the conversation's view
// state (reply and edit targets, dialogs) and hands it to the message list and the composer.
import type { MessageRecord } from '../host/clientTypes';

export interface MessageListProps {
  /** The conversation's bare JID. */
  jid: string;
  /** The conversation's display name: the other side's author label and avatar letter. */
  name: string;
  /** The user's own bare JID. */
  ownJid: string;
  /** The conversation with oneself (notes). */
  self: boolean;
  /** Display order, oldest first; the same array while nothing changed. */
  messages: readonly MessageRecord[];
  /** id → message of this conversation, for the quotes of replies. */
  byId: ReadonlyMap<string, MessageRecord>;
  /** The message being answered or edited (marked in the list), or null. */
  replyTarget: string | null;
  editTarget: string | null;
  onReply: (id: string) => void;
  /** Own messages only. */
  onEdit: (id: string) => void;
  /** Delete pressed on an own message: the view confirms, then retracts. */
  onRequestRetract: (id: string) => void;
  /** "Retry" on a failed own message. */
  onRetry: (id: string) => void;
  /** The page before the oldest listed message: it arrives in the conversation's records. */
  onLoadOlder: () => Promise<{ added: number; beginning: boolean }>;
  /** The user brought the bottom into view after scrolling away: the new-message marks go. */
  onReachedBottom: () => void;
  /** A found message: scrolled into the middle of the view and marked for a moment once it is listed. */
  revealId?: string | null;
  /** Changes with every request, so the same message can be revealed again. */
  revealToken?: number;
}

export interface ComposerHandle {
  /** Puts the caret in the text field. */
  focus: () => void;
  /** A file dropped on the message area: staged with a preview like a pasted one. */
  stageFile: (file: File) => void;
}

export interface ComposerProps {
  jid: string;
  name: string;
  ownJid: string;
  self: boolean;
  /** The connection is online: sending is possible. */
  online: boolean;
  /** The peer is typing (the composer never shows it in the own conversation). */
  typing: boolean;
  /** At most one of the two targets is set. */
  replyTarget: string | null;
  editTarget: string | null;
  /** The target's message when this conversation holds it. */
  replyMessage: MessageRecord | undefined;
  editMessage: MessageRecord | undefined;
  /** Leaves reply and edit mode (after a send, Cancel or Escape). */
  onClearTargets: () => void;
  /** Sends a staged file with the caption; a rejection keeps the file staged and shows why. */
  onSendFile: (file: File, caption: string | null) => Promise<void>;
}
