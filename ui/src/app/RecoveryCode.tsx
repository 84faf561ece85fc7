import { KeyRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../common/Dialog';
import { clientAckRecoveryCode, clientTakeRecoveryCode } from '../host/commands';
import { useClientState, useClientStore } from '../store/react';
import { errorText } from './text';

const noop = () => {};

/**
 * A recovery code: shown until the user says it is saved, and not before. The core holds a new
 * identity's code until `acknowledge` (by default clientAckRecoveryCode) tells it that it was saved.
 */
export function RecoveryCodeDialog({
  code,
  onSaved,
  acknowledge: confirmSaved = clientAckRecoveryCode,
}: {
  code: string;
  onSaved: () => void;
  acknowledge?: () => Promise<unknown>;
}) {
  const [copied, setCopied] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const copy = () => {
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard) {
      setCopied(false);
      return;
    }
    clipboard.writeText(code).then(
      () => {
        setCopied(true);
      },
      () => {
        setCopied(false);
      },
    );
  };

  const acknowledge = () => {
    setSaving(true);
    setFailure(null);
    confirmSaved().then(onSaved, (error: unknown) => {
      setSaving(false);
      setFailure(errorText(error, 'The confirmation did not reach the core.'));
    });
  };

  return (
    <Dialog
      title={
        <>
          <KeyRound size={18} aria-hidden="true" />
          Save your recovery code
        </>
      }
      onClose={noop}
      dismissible={false}
      className="recovery"
      error={failure}
      actions={
        <button
          type="button"
          className="button button--primary"
          data-autofocus
          disabled={saving}
          onClick={acknowledge}
        >
          I have saved it
        </button>
      }
    >
      <p className="dialog__note">
        This unlocks your encrypted history on a new device. Store it somewhere safe — it cannot be recovered.
      </p>
      <div className="recovery__code-row">
        <code className="recovery__code" data-testid="recovery-code">
          {code}
        </code>
        <button type="button" className="button" onClick={copy}>
          {copied ? 'Copied!' : 'Copy'}
        </button>
      </div>
    </Dialog>
  );
}

function FetchFailedDialog({
  text,
  onRetry,
  onLater,
}: {
  text: string;
  onRetry: () => void;
  onLater: () => void;
}) {
  return (
    <Dialog
      title={
        <>
          <KeyRound size={18} aria-hidden="true" />
          Save your recovery code
        </>
      }
      onClose={onLater}
      error={`The recovery code could not be shown: ${text}`}
      actions={
        <>
          <button type="button" className="button" onClick={onLater}>
            Later
          </button>
          <button type="button" className="button button--primary" data-autofocus onClick={onRetry}>
            Try again
          </button>
        </>
      }
    />
  );
}

type Fetch =
  | { stage: 'idle' }
  | { stage: 'shown'; code: string }
  | { stage: 'failed'; text: string }
  | { stage: 'later' };

/**
 * Fetches the recovery code the core holds for display (once a new identity asks for it, or after a
 * reload while one still waits) and shows it. The code lives only in this component's state.
 */
export function RecoveryCodeGate() {
  const store = useClientStore();
  const pending = useClientState((state) => state.key.recoveryCodePending);
  const [fetch, setFetch] = useState<Fetch>({ stage: 'idle' });
  const fetching = useRef(false);

  useEffect(() => {
    if (!pending || fetch.stage !== 'idle' || fetching.current) return;
    fetching.current = true;
    clientTakeRecoveryCode().then(
      (code) => {
        fetching.current = false;
        if (code) setFetch({ stage: 'shown', code });
      },
      (error: unknown) => {
        fetching.current = false;
        const text = errorText(error, 'no reason given');
        console.warn(`[shell] recovery code not available: ${text}`);
        setFetch({ stage: 'failed', text });
      },
    );
  }, [pending, fetch.stage]);

  if (fetch.stage === 'shown') {
    return (
      <RecoveryCodeDialog
        code={fetch.code}
        onSaved={() => {
          store.recoveryCodeAcknowledged();
          setFetch({ stage: 'idle' });
        }}
      />
    );
  }
  if (fetch.stage === 'failed' && pending) {
    return (
      <FetchFailedDialog
        text={fetch.text}
        onRetry={() => {
          setFetch({ stage: 'idle' });
        }}
        onLater={() => {
          setFetch({ stage: 'later' });
        }}
      />
    );
  }
  return null;
}
