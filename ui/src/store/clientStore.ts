// The page's copy of the client core's state. The core announces changes as events; conversations come
// as numbered deltas, and whenever the numbers do not line up the store asks for the whole state again.
import type {
  ClientSnapshot,
  ConnectionStatus,
  ConversationDelta,
  KeyStatus,
  MessageRecord,
  OwnPresence,
  StoreFailure,
} from '../host/clientTypes';
import { clientSnapshot } from '../host/commands';
import { listen } from '../host/events';
import {
  EMPTY_CONVERSATIONS,
  applyConversationDelta,
  applyConversationSnapshot,
  loadConversationMessages,
  type ConversationsState,
} from './conversations';

export interface ClientState {
  status: ConnectionStatus;
  /** The own bare JID once known. */
  jid: string | null;
  /** The configured XMPP domain. */
  domain: string;
  ownPresence: OwnPresence;
  /** Bare JIDs asking to see the user's presence, oldest first. */
  subscriptionRequests: string[];
  key: KeyStatus;
  conversations: ConversationsState;
  /** The first snapshot has arrived. */
  synced: boolean;
  /** Counts the snapshots applied: each brings only the newest message of every conversation. */
  snapshots: number;
  /** Peers whose key changed while the program ran, by bare JID (the latest change). */
  peerKeyChanges: ReadonlyMap<string, PeerKeyChange>;
  /** The store cannot write now (a full disk); null while it can. */
  storeError: StoreFailure | null;
}

export interface PeerKeyChange {
  oldFingerprint: string;
  newFingerprint: string;
}

export const NO_OWN_PRESENCE: OwnPresence = {
  standardId: null,
  xStatus: null,
  birthday: false,
  xstatusId: null,
  xstatusDesc: null,
};

export const INITIAL_CLIENT_STATE: ClientState = {
  status: 'disconnected',
  jid: null,
  domain: '',
  ownPresence: NO_OWN_PRESENCE,
  subscriptionRequests: [],
  key: {
    state: 'disabled',
    fingerprint: '',
    restoreFailed: null,
    initialising: false,
    recoveryCodePending: false,
  },
  conversations: EMPTY_CONVERSATIONS,
  synced: false,
  snapshots: 0,
  peerKeyChanges: new Map(),
  storeError: null,
};

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class ClientStore {
  private state: ClientState = INITIAL_CLIENT_STATE;
  private readonly listeners = new Set<() => void>();
  /** Number of the last delta the conversations reflect; null before the first snapshot. */
  private seq: number | null = null;
  /** Deltas waiting for a snapshot (or for the ones before them), by number. */
  private readonly waiting = new Map<number, ConversationDelta>();
  private snapshotInFlight = false;
  private snapshotAgain = false;

  readonly getState = (): ClientState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Follows the core's events and asks for the whole state; returns the function that stops following. */
  attach(): () => void {
    const stops = [
      listen('conversations', (delta) => {
        this.receiveDelta(delta);
      }),
      listen('status', (status) => {
        this.update({ status });
      }),
      listen('connected', ({ jid }) => {
        // The connection reports the bound full JID; the page keys everything by the bare one.
        const slash = jid.indexOf('/');
        this.update({ jid: slash < 0 ? jid : jid.slice(0, slash) });
      }),
      listen('own-presence', (ownPresence) => {
        this.update({ ownPresence });
      }),
      listen('subscription-request', ({ jid }) => {
        const requests = this.state.subscriptionRequests;
        if (!requests.includes(jid)) this.update({ subscriptionRequests: [...requests, jid] });
      }),
      listen('subscription-request-withdrawn', ({ jid }) => {
        this.dropRequest(jid);
      }),
      listen('subscription-request-answered', ({ jid }) => {
        this.dropRequest(jid);
      }),
      listen('key-state', ({ state, fingerprint }) => {
        // A usable key ends any failed restore.
        const restoreFailed = state === 'ready' ? null : this.state.key.restoreFailed;
        this.updateKey({ state, fingerprint, restoreFailed });
      }),
      listen('key-restored', ({ fingerprint }) => {
        this.updateKey({ fingerprint, restoreFailed: null, initialising: false });
      }),
      listen('key-restore-failed', ({ reason, text }) => {
        this.updateKey({ restoreFailed: { reason, text }, initialising: false });
      }),
      listen('peer-key-changed', ({ jid, oldFingerprint, newFingerprint }) => {
        const peerKeyChanges = new Map(this.state.peerKeyChanges);
        peerKeyChanges.set(jid, { oldFingerprint, newFingerprint });
        this.update({ peerKeyChanges });
      }),
      listen('store-error', ({ reason, text }) => {
        this.update({ storeError: { reason, text } });
      }),
      listen('store-recovered', () => {
        this.update({ storeError: null });
      }),
      listen('key-backup-required', ({ fingerprint }) => {
        this.updateKey({ fingerprint, restoreFailed: null, initialising: false, recoveryCodePending: true });
      }),
    ];
    this.requestSnapshot();
    return () => {
      for (const stop of stops) stop();
    };
  }

  /** Asks the core for the whole state (after a command whose effects the events may not all tell). */
  refresh(): void {
    this.requestSnapshot();
  }

  /** A subscription request was answered or withdrawn: it leaves the list. */
  private dropRequest(jid: string): void {
    const requests = this.state.subscriptionRequests;
    if (requests.includes(jid)) {
      this.update({ subscriptionRequests: requests.filter((other) => other !== jid) });
    }
  }

  /** One conversation's messages, fetched when it is opened. */
  loadMessages(jid: string, records: readonly MessageRecord[]): void {
    const conversations = loadConversationMessages(this.state.conversations, jid, records);
    if (conversations !== this.state.conversations) this.update({ conversations });
  }

  /** The user acknowledged the recovery code; the core no longer holds one for display. */
  recoveryCodeAcknowledged(): void {
    this.updateKey({ recoveryCodePending: false });
  }

  receiveDelta(delta: ConversationDelta): void {
    if (this.seq !== null && delta.seq <= this.seq) return;
    if (this.seq !== null && !this.snapshotInFlight && delta.seq === this.seq + 1) {
      this.applyDelta(delta);
      return;
    }
    this.waiting.set(delta.seq, delta);
    // Deltas that arrive while a snapshot is on its way wait for it; only a gap asks for one.
    if (!this.snapshotInFlight) this.requestSnapshot();
  }

  applySnapshot(snapshot: ClientSnapshot): void {
    this.seq = snapshot.conversations.seq;
    this.update({
      status: snapshot.status,
      jid: snapshot.jid,
      domain: snapshot.domain,
      ownPresence: snapshot.ownPresence,
      subscriptionRequests: snapshot.subscriptionRequests,
      key: snapshot.key,
      storeError: snapshot.storeError ?? null,
      conversations: applyConversationSnapshot(this.state.conversations, snapshot.conversations),
      synced: true,
      snapshots: this.state.snapshots + 1,
    });
    this.drainWaiting();
  }

  private applyDelta(delta: ConversationDelta): void {
    this.seq = delta.seq;
    const conversations = applyConversationDelta(this.state.conversations, delta);
    if (conversations !== this.state.conversations) this.update({ conversations });
  }

  private drainWaiting(): void {
    const numbers = [...this.waiting.keys()].sort((a, b) => a - b);
    for (const number of numbers) {
      const delta = this.waiting.get(number);
      if (!delta || this.seq === null) break;
      if (number <= this.seq) {
        this.waiting.delete(number);
      } else if (number === this.seq + 1) {
        this.waiting.delete(number);
        this.applyDelta(delta);
      } else {
        // Still a gap after the snapshot: the missing deltas are lost, ask again.
        this.requestSnapshot();
        return;
      }
    }
  }

  private requestSnapshot(): void {
    if (this.snapshotInFlight) {
      this.snapshotAgain = true;
      return;
    }
    this.snapshotInFlight = true;
    this.snapshotAgain = false;
    clientSnapshot().then(
      (snapshot) => {
        this.snapshotInFlight = false;
        this.applySnapshot(snapshot);
        if (this.snapshotAgain) this.requestSnapshot();
      },
      (error: unknown) => {
        this.snapshotInFlight = false;
        // The next delta asks again; until then the waiting ones are of no use.
        this.waiting.clear();
        this.snapshotAgain = false;
        console.warn(`[store] snapshot failed: ${errorText(error)}`);
      },
    );
  }

  private updateKey(change: Partial<KeyStatus>): void {
    this.update({ key: { ...this.state.key, ...change } });
  }

  private update(change: Partial<ClientState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
