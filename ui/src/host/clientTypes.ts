// The client core as the page sees it: the records of the `client_…` commands and of the core's
// events. The native core owns the state; the page keeps a normalised copy (src/store) and changes
// nothing except through commands.

export type ConnectionStatus = 'disconnected' | 'connecting' | 'online' | 'reconnecting' | 'error';

export type DeliveryStatus = 'sending' | 'sent' | 'delivered' | 'read' | 'failed';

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
  'wrong-recovery-code' | 'wrong-password' | 'key-locked' | 'unusable-key' | 'no-escrow' | 'unreachable';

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

/** The core's events, by name, with their payloads. */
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

export interface ClientEventMap {
  status: ConnectionStatus;
  connected: { jid: string };
  /** An authentication failure reported by the connection. */
  error: { name: string; condition: string; text: string };
  conversations: ConversationDelta;
  'message-status': { id: string; status: DeliveryStatus; peer: string };
  'focus-conversation': string;
  'own-presence': OwnPresence;
  'subscription-request': { jid: string };
  'subscription-request-withdrawn': { jid: string };
  /** The user answered the request (here or through another command). */
  'subscription-request-answered': { jid: string; accepted: boolean };
  'key-state': { state: KeyState; fingerprint: string };
  'key-restored': { fingerprint: string; method: 'recovery-code' | 'password' };
  /** A new identity: its recovery code waits for `client_take_recovery_code`. */
  'key-backup-required': { fingerprint: string };
  'key-restore-failed': { reason: KeyRestoreFailure; text: string };
  /** A recovery code was typed at sign-in, but the key kept on this device opened with the password. */
  'recovery-code-not-needed': { fingerprint: string };
  'key-conflict': { fingerprint: string; publishedFingerprint: string };
  'peer-key-changed': { jid: string; oldFingerprint: string; newFingerprint: string };
  message: MessageEventPayload;
  /** The host's background check found an update (it checks on its own schedule and on window focus). */
  'update-found': UpdateInfo;
  /** The download of an update that `updater_install` runs. */
  'update-progress': UpdateProgress;
  'search-index': SearchIndexProgress;
  /** The roster was fetched at sign-in. */
  roster: { jids: string[] };
}

/** The `client_…` commands: argument object and result. Failures reject with the core's readable text. */
export interface ClientCommandTable {
  client_snapshot: { args: undefined; result: ClientSnapshot };
  client_auto_sign_in: { args: undefined; result: AutoSignInResult };
  client_sign_in: {
    args: { username: string; password: string; resource: string; recoveryCode: string | null };
    result: SignInResult;
  };
  client_sign_out: { args: undefined; result: null };
  client_set_active_conversation: { args: { jid: string | null }; result: null };
  /** A chat the host was asked to open (an xmpp: link) that the page has not picked up yet. */
  client_take_focus_request: { args: undefined; result: string | null };
  client_clear_new_messages: { args: { jid: string }; result: null };
  /** The page before the oldest held message (store, then server archive); its records come in a delta. */
  client_load_older_messages: { args: { jid: string }; result: { added: number; beginning: boolean } };
  /** Every message the core holds for the conversation, in display order. */
  client_conversation_messages: { args: { jid: string }; result: MessageRecord[] };
  client_search_users: { args: { query: string }; result: SearchResult[] };
  /** Full-text search of the local history, newest first; `jid` keeps to one conversation. */
  client_search_messages: {
    args: { query: string; jid: string | null; limit: number };
    result: MessageSearchHit[];
  };
  client_search_progress: { args: undefined; result: SearchIndexProgress };
  /** Brings a stored message and its neighbours into the conversation; false when none is stored. */
  client_reveal_message: { args: { jid: string; messageId: string }; result: boolean };
  client_contacts: { args: undefined; result: ContactEntry[] };
  /** Renames the roster item; an empty name clears it. */
  client_rename_contact: { args: { jid: string; name: string }; result: null };
  /** Removes the roster item and the subscriptions both ways; the history stays. */
  client_remove_contact: { args: { jid: string }; result: null };
  client_set_blocked: { args: { jid: string; blocked: boolean }; result: null };
  /** Bytes on disk: the local database with its journal, and the media cache. */
  client_storage_usage: { args: undefined; result: { databaseBytes: number; mediaCacheBytes: number } };
  client_clear_media_cache: { args: undefined; result: null };
  client_open_contact: { args: { jid: string; name: string | null }; result: null };
  client_answer_subscription: { args: { jid: string; accept: boolean }; result: null };
  client_set_own_presence: { args: { presence: OwnPresence }; result: null };
  client_clear_own_presence: { args: undefined; result: null };
  client_fingerprints: { args: { jid: string | null }; result: Fingerprints };
  client_take_recovery_code: { args: undefined; result: string | null };
  client_ack_recovery_code: { args: undefined; result: null };
  client_retry_key_restore: { args: { recoveryCode: string | null }; result: null };
  client_start_new_identity: { args: undefined; result: null };
  client_reset_preview: { args: undefined; result: ResetPreview };
  client_reset: { args: undefined; result: null };
  /** Stores the message and starts its delivery; the result is its id. */
  client_send_message: { args: { jid: string; text: string }; result: string };
  /** Like client_send_message, answering the message `replyTo` of that conversation. */
  client_send_reply: { args: { jid: string; text: string; replyTo: string }; result: string };
  /** Corrects an own message; resolves once the correction went out (a refusal changes nothing). */
  client_send_edit: { args: { jid: string; messageId: string; text: string }; result: null };
  /** Withdraws an own message for both sides. */
  client_send_retract: { args: { jid: string; messageId: string }; result: null };
  /** Sends a failed message again. */
  client_resend_message: { args: { jid: string; messageId: string }; result: null };
  /** Deletes the conversation for both sides; rejects (and keeps it) when the server refuses. */
  client_delete_conversation: { args: { jid: string }; result: null };
  /** The user typed in that conversation's composer: the core sends "composing" and, later, "paused". */
  client_note_composing: { args: { jid: string }; result: null };
  /** A picture or file read by the page, as base64; resolves with the new message's id once it went out. */
  client_send_media: {
    args: {
      jid: string;
      kind: 'image' | 'file';
      data: string;
      mime: string;
      name: string | null;
      caption: string | null;
    };
    result: string;
  };
  /** A recording, as base64, with the recorder's own MIME type. */
  client_send_voice: {
    args: { jid: string; data: string; mime: string; durationSeconds: number };
    result: string;
  };
  /**
   * Announces a file handed over before it is sent: its bytes go as the body of a POST to
   * "veltra-media:upload/<token>" (or in pieces); the token names it for a few minutes.
   */
  client_stage_media: { args: { size: number }; result: string };
  /** The next piece of a handed-over file (base64 of at most 4 MiB). */
  client_stage_media_piece: { args: { token: string; data: string }; result: null };
  /** Sends a recording handed over as a request body (see `client_stage_media`); like client_send_voice otherwise. */
  client_send_staged_voice: {
    args: { jid: string; token: string; mime: string; durationSeconds: number };
    result: string;
  };
  /** Sends a handed-over file once all of it is there; like client_send_media otherwise. */
  client_send_staged_media: {
    args: {
      jid: string;
      kind: 'image' | 'file';
      token: string;
      mime: string;
      name: string | null;
      caption: string | null;
    };
    result: string;
  };
  /**
   * Saves a message's media through the desktop's "Save as…" dialog, with `name` suggested (the host
   * cleans it). Resolves true once written, false when the user cancelled; rejects with the reason.
   */
  client_save_media: { args: { jid: string; messageId: string; name: string }; result: boolean };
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
   * `command`. `version` (optional, not yet sent by every host) names the version actually downloaded,
   * which may be newer than the one the user asked for.
   */
  | { outcome: 'manual'; command: string; path: string; version?: string };

export type UpdateProgress =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };
