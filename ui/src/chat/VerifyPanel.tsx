import { RefreshCw, TriangleAlert, X } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { errorText, localPart } from '../app/text';
import type { Fingerprints } from '../host/clientTypes';
import { clientFingerprints } from '../host/commands';
import type { PeerKeyChange } from '../store/clientStore';
import { groupedFingerprint } from './fingerprint';

export interface VerifyPanelProps {
  jid: string;
  /** The peer's key changed while the program ran (the latest change), if it did. */
  keyChange: PeerKeyChange | undefined;
  onClose: () => void;
}

type Fetched =
  | { request: number; fingerprints: Fingerprints; failure: null }
  | { request: number; fingerprints: null; failure: string };

/**
 * Both fingerprints, fetched afresh whenever the panel opens, the user asks, or the peer's key changes,
 * so that what it shows as current is never an answer older than the last question.
 */
export function VerifyPanel({ jid, keyChange, onClose }: VerifyPanelProps) {
  const headingId = useId();
  const peer = localPart(jid);
  const [asked, setAsked] = useState(0);
  const [fetched, setFetched] = useState<Fetched | null>(null);
  const latest = useRef(0);
  // A changed key is a new question: the answer to the old one stops being current at once.
  const [seenChange, setSeenChange] = useState(keyChange);
  if (seenChange !== keyChange) {
    setSeenChange(keyChange);
    setAsked((number) => number + 1);
  }

  useEffect(() => {
    const request = asked;
    latest.current = request;
    clientFingerprints(jid).then(
      (fingerprints) => {
        if (latest.current === request) setFetched({ request, fingerprints, failure: null });
      },
      (error: unknown) => {
        if (latest.current === request) {
          setFetched({ request, fingerprints: null, failure: errorText(error, 'no reason given') });
        }
      },
    );
    return () => {
      // An answer to a question no longer asked is dropped.
      latest.current = -1;
    };
  }, [jid, asked]);

  const current = fetched !== null && fetched.request === asked ? fetched : null;
  const fingerprints = current?.fingerprints ?? null;
  const loading = current === null;

  return (
    <section className="verify-panel" aria-labelledby={headingId} aria-busy={loading}>
      {keyChange ? (
        <div className="verify-panel__warning" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <div>
            <p>
              {peer}'s key changed. Messages are now encrypted to the new key: compare it with {peer} before
              you go on.
            </p>
            <p className="verify-panel__change">
              <span>Old:</span> <code>{groupedFingerprint(keyChange.oldFingerprint)}</code>
            </p>
            <p className="verify-panel__change">
              <span>New:</span> <code>{groupedFingerprint(keyChange.newFingerprint)}</code>
            </p>
          </div>
        </div>
      ) : null}
      <div className="verify-panel__top">
        <h3 id={headingId} className="verify-panel__title">
          Verify E2E key
        </h3>
        <span className="verify-panel__note">compare on both devices</span>
        <span className="verify-panel__spacer" />
        <button
          type="button"
          className="icon-button"
          aria-label="Refresh fingerprints"
          title="Refresh fingerprints"
          onClick={() => {
            setAsked((number) => number + 1);
          }}
        >
          <RefreshCw size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Close verify panel"
          title="Close verify panel"
          onClick={onClose}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </div>
      {current?.failure != null ? (
        <p className="verify-panel__error" role="alert">
          Could not fetch the fingerprint: {current.failure}
        </p>
      ) : null}
      <dl className="verify-panel__list">
        <div className="verify-panel__entry">
          <dt>
            Your fingerprint <span className="verify-panel__note">share with {peer}</span>
          </dt>
          <dd
            className="verify-panel__fingerprint verify-panel__fingerprint--own"
            data-testid="own-fingerprint"
          >
            {groupedFingerprint(fingerprints?.own)}
          </dd>
        </div>
        <div className="verify-panel__entry">
          <dt>
            {peer}'s fingerprint <span className="verify-panel__note">ask them to read this</span>
          </dt>
          <dd className="verify-panel__fingerprint" data-testid="peer-fingerprint">
            {groupedFingerprint(fingerprints?.peer)}
          </dd>
        </div>
      </dl>
      <p className="verify-panel__explain">
        Each user has their own key, so the two fingerprints differ — that is expected. Compare out-of-band
        (call, in person, another channel): confirm your peer reads your fingerprint and you read theirs. If
        they differ from what the other side sees, a MITM is present — stop chatting.
      </p>
    </section>
  );
}
