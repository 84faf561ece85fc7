// The records of the host's commands and events, as the page sees them. Which command takes and
// answers which record, and which event carries which, is generated from the host's command table
// (contract.generated.ts). The native core owns the state; the page keeps a normalised copy
// (src/store) and changes nothing except through commands.

/** A value that survives the trip through JSON. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type ConsoleLevel = 'log' | 'warn' | 'error';

export type ConnectionStatus = 'disconnected' | 'connecting' | 'online' | 'reconnecting' | 'error';

export type DeliveryStatus = 'sending' | 'sent' | 'delivered' | 'read' | 'failed';

/** A peer's typing state ("chat-state"). */
export type ChatStateName = 'active' | 'composing' | 'paused' | 'inactive';

export interface MessageRecord {
  id: string;
  /** The author's bare JID; empty for a notice. */
  from: string;
  /** The addressee's bare JID. */
  to: string;
  body: string;
  /** Milliseconds since the Unix epoch. */
  timestamp: number;
  /** With the timestamp: the stable display order. */
  arrival: number;
  status: DeliveryStatus;
  /** Why the last send failed, while it is "failed". */
  failureReason?: string;
  /** null: stored by an older build, which did not keep it. */
  encrypted: boolean | null;
  /** The program's own words in the conversation (a key change): no author. */
  notice?: boolean;
  /** Decrypted, but signed by a key never held for the sender. */
  signatureUnverified?: boolean;
  undecryptable: boolean;
  isNew: boolean;
  markedRead: boolean;
  /** Media bytes never ride along: the webview loads them by `mediaSource`. */
  hasMedia: boolean;
  originId?: string;
  replyTo?: string;
  editOf?: string;
  mediaKind?: 'voice' | 'image' | 'file';
  mediaName?: string;
  mediaMime?: string;
  mediaDuration?: number;
  /** Bytes of media carried inside the message; absent for media fetched by address. */
  mediaSize?: number;
  /** The media's type is active (HTML, SVG, XML, script): offer it only as a file to save. */
  mediaActive?: boolean;
  /** The media's handle ("veltra-media:…"), for <img>, <audio> and reading; with media only. */
  mediaSource?: string;
}

/** A conversation without its messages. */
export interface ConversationRecord {
  /** Bare JID; the key. */
  jid: string;
  name: string;
  unread: number;
  typing: boolean;
  online: boolean;
  statusType: string;
  standardType?: string;
  statusText?: string;
  xstatusId?: string;
  xstatusBirthday?: boolean;
  xstatusDesc?: string;
}

/**
 * The "conversations" event: only what changed since the previous delta. `seq` is the previous
 * delta's + 1; a page that sees a gap asks for `client_snapshot`. `order` is present only when the
 * display order changed. `reset`: everything held before is gone (apply the rest to an empty state).
 */
export interface ConversationDelta {
  seq: number;
  reset: boolean;
  order?: string[];
  removedConversations: string[];
  conversations: ConversationRecord[];
  /** Per conversation: ids of the messages that left it. */
  removedMessages: Record<string, string[]>;
  /** Per conversation: the messages added or changed, in display order. */
  messages: Record<string, MessageRecord[]>;
}

/**
 * The whole conversation state; `seq` is the last delta's: apply only later deltas. `messages` holds only
 * each conversation's newest message; `client_conversation_messages` brings the rest when one is opened.
 */
export interface ConversationSnapshot {
  seq: number;
  order: string[];
  conversations: ConversationRecord[];
  messages: Record<string, MessageRecord[]>;
}

/** The user's own status as last chosen (all null: none chosen). */
export interface OwnPresence {
  standardId: string | null;
  xStatus: string | null;
  birthday: boolean;
  xstatusId: string | null;
  xstatusDesc: string | null;
}

export type KeyState = 'disabled' | 'locked' | 'ready';

export type KeyRestoreFailure =
  | 'wrong-recovery-code'
  | 'wrong-password'
  | 'key-locked'
  | 'password-changed'
  | 'unusable-key'
  | 'no-escrow'
  | 'unreachable';

export interface KeyStatus {
  state: KeyState;
  /** 40 lower-case hex digits; empty while there is no key. */
  fingerprint: string;
  /** The last key initialisation failed and waits for the user (retry or a new identity). */
  restoreFailed: { reason: KeyRestoreFailure; text: string } | null;
  /** A key initialisation is running. */
  initialising: boolean;
  /** A recovery code waits to be shown (`client_take_recovery_code`) and acknowledged. */
  recoveryCodePending: boolean;
}

/** What the sign-in form may be pre-filled with. Never a password. */
export interface SignInPrefill {
  username: string;
  resource: string;
}

/** Why the local store cannot write; the writes are kept and land when the disk lets them. */
export interface StoreFailure {
  reason: 'disk-full' | 'read-only' | 'disk-error';
  /** One sentence for the user ("Veltra cannot save messages: the disk is full."). */
  text: string;
}

export interface ClientSnapshot {
  status: ConnectionStatus;
  /** The own bare JID once signed in (or known from the stored credential), else null. */
  jid: string | null;
  /** The configured XMPP domain ("Connect to …"). */
  domain: string;
  conversations: ConversationSnapshot;
  ownPresence: OwnPresence;
  /** Bare JIDs asking to see the user's presence, oldest first. */
  subscriptionRequests: string[];
  key: KeyStatus;
  /** The store's writes are failing now; null while they succeed. */
  storeError: StoreFailure | null;
}

/**
 * How the automatic sign-in ended:
 * - "signed-in": connected with the stored credential (or already online);
 * - "no-credential": nothing stored: show the empty form;
 * - "needs-password": a user name is stored but no password (after "Sign out"): show the form prefilled;
 * - "auth-failed": the server refused the stored credential: show the form prefilled, `error` says why;
 * - "unreachable": the server could not be reached: stay on the main layout with `error`.
 */
export interface AutoSignInResult {
  outcome: 'signed-in' | 'no-credential' | 'needs-password' | 'auth-failed' | 'unreachable';
  prefill: SignInPrefill | null;
  error: string | null;
}

export interface SignInResult {
  /** The credential could not be kept in the system's credential store: the next start asks again. */
  credentialError: string | null;
}

export interface SearchResult {
  jid: string;
  name: string;
}

export interface Fingerprints {
  /** The user's own, or null while there is no key. */
  own: string | null;
  /** The peer's, or null while none is known. */
  peer: string | null;
}

/** What a factory reset would remove, for the confirmation. */
export interface ResetPreview {
  conversations: number;
  messages: number;
  /** An own key is stored on this device. */
  hasKey: boolean;
  /** The key's escrow is on the server: true, false, or null when that is not known (offline). */
  keyBackedUp: boolean | null;
}

/** A message the core applied, as announced by the "message" event. */
export interface MessageEventPayload extends MessageRecord {
  /** Newly added, live, and from a peer: not a duplicate, a stored row or an archive result. */
  fresh: boolean;
  /** The bare JID of the conversation the message belongs to. */
  conversation: string;
  /** The server held the message while the user was offline; absent means false. */
  delayed?: boolean;
}

/** One message found by `client_search_messages`: its text cut into plain segments, matches marked. */
export interface MessageSearchHit {
  id: string;
  conversation: string;
  from: string;
  timestamp: number;
  /** Which text the segments show: the body, or the media's file name when only that matched. */
  field: 'body' | 'mediaName';
  segments: { text: string; match: boolean }[];
}

/** How far the index of messages stored before it existed has come. */
export interface SearchIndexProgress {
  indexed: number;
  total: number;
  complete: boolean;
}

/** One entry of the Contacts section: a roster item, or a blocked user outside the roster. */
export interface ContactEntry {
  jid: string;
  /** The roster's name, or null. */
  name: string | null;
  subscription: 'none' | 'to' | 'from' | 'both';
  /** The user's own request for the contact's presence is pending. */
  ask: boolean;
  blocked: boolean;
}

/** An update the update server offers: a newer version and its release notes ("" when none). */
export interface UpdateInfo {
  version: string;
  notes: string;
}

/** `configured` is false when this build has no update server or no access token: nothing can be checked. */
export interface UpdaterStatus {
  configured: boolean;
  /** An update a background check already found, or null. */
  update: UpdateInfo | null;
}

/** A check the user asked for; the host keeps the last check time and logs failures itself. */
export type UpdateCheckResult =
  { outcome: 'update'; update: UpdateInfo } | { outcome: 'none' } | { outcome: 'failed'; error: string };

export type UpdateInstallResult =
  | { outcome: 'restart' }
  /**
   * No system installer answered: the package is downloaded and verified, and the user installs it with
   * `command`. `version` names the version downloaded, which may be newer than the one asked for.
   */
  | { outcome: 'manual'; command: string; path: string; version: string };

export type UpdateProgress =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };
