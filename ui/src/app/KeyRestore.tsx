import { ShieldAlert, ShieldCheck } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { CancelAndAct, Dialog } from '../common/Dialog';
import type { KeyRestoreFailure } from '../host/clientTypes';
import {
  clientRetryKeyRestore,
  clientStartNewIdentity,
  clientUnlockWithPreviousPassword,
} from '../host/commands';
import { listen } from '../host/events';
import { RecoveryCodeDialog } from './RecoveryCode';
import { useClientState, useClientStore } from '../store/react';
import { errorText } from './text';

function NewIdentityConfirmation({ onCancel, onStarted }: { onCancel: () => void; onStarted: () => void }) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const start = () => {
    setBusy(true);
    setFailure(null);
    clientStartNewIdentity().then(onStarted, (error: unknown) => {
      setBusy(false);
      setFailure(errorText(error, 'A new identity could not be started.'));
    });
  };

  return (
    <Dialog
      title="Start a new identity?"
      onClose={onCancel}
      role="alertdialog"
      dismissible={!busy}
      error={failure}
      actions={
        <CancelAndAct
          busy={busy}
          label="Start a new identity"
          busyLabel="Starting…"
          onCancel={onCancel}
          onAct={start}
        />
      }
    >
      <p>
        A new key replaces the one that could not be restored. History encrypted to the old key cannot be read
        on this device afterwards.
      </p>
    </Dialog>
  );
}

export interface KeyRestoreDialogProps {
  failure: { reason: KeyRestoreFailure; text: string };
  /** The core was asked again; its events (or a fresh snapshot) tell how that went. */
  onAsked: () => void;
  onLater: () => void;
  /** The key came back with a new recovery code, to be shown once. */
  onRecoveryCode: (code: string) => void;
}

/** Failures a changed password explains: the key or its backup is locked with an older password. */
const PASSWORD_CHANGED: readonly KeyRestoreFailure[] = ['password-changed', 'wrong-password', 'key-locked'];
const PASSWORD_CHANGED_TEXT =
  'Your password was changed. Enter your previous password to unlock your encryption key.';

/** The last key initialisation failed: try again (with a recovery code or the password) or start anew. */
export function KeyRestoreDialog({ failure, onAsked, onLater, onRecoveryCode }: KeyRestoreDialogProps) {
  const store = useClientStore();
  const codeId = useId();
  const previousId = useId();
  const passwordChanged = PASSWORD_CHANGED.includes(failure.reason);
  const [code, setCode] = useState('');
  const [previous, setPrevious] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  const unlockWithPrevious = () => {
    setBusy(true);
    setError(null);
    clientUnlockWithPreviousPassword(previous).then(
      ({ recoveryCode }) => {
        setBusy(false);
        setPrevious('');
        if (recoveryCode !== null) onRecoveryCode(recoveryCode);
        onAsked();
      },
      (reason: unknown) => {
        setBusy(false);
        setError(errorText(reason, 'The key could not be unlocked.'));
      },
    );
  };

  const retry = () => {
    if (passwordChanged && previous !== '') {
      unlockWithPrevious();
      return;
    }
    setBusy(true);
    setError(null);
    const trimmed = code.trim();
    clientRetryKeyRestore(trimmed === '' ? null : trimmed).then(
      () => {
        setBusy(false);
        // A retry that fails again still resolves; the core has told its new failure by then.
        if (store.getState().key.restoreFailed !== null) setError('Trying again did not restore the key.');
        onAsked();
      },
      (reason: unknown) => {
        setBusy(false);
        setError(errorText(reason, 'The key could not be restored.'));
      },
    );
  };

  return (
    <>
      <Dialog
        title={
          <>
            <ShieldAlert size={18} aria-hidden="true" />
            {failure.reason === 'password-changed' ? 'Unlock your encryption key' : 'Key restore failed'}
          </>
        }
        onClose={onLater}
        dismissible={!busy}
        onSubmit={retry}
        error={error}
        spreadActions
        actions={
          <>
            <button
              type="button"
              className="button button--danger-quiet"
              disabled={busy}
              onClick={() => {
                setConfirming(true);
              }}
            >
              Start a new identity
            </button>
            <span className="dialog__actions-end">
              <button type="button" className="button" disabled={busy} onClick={onLater}>
                Later
              </button>
              <button type="submit" className="button button--primary" disabled={busy}>
                {busy ? 'Trying…' : 'Try again'}
              </button>
            </span>
          </>
        }
      >
        <p data-testid="key-restore-reason">
          {failure.reason === 'password-changed' ? PASSWORD_CHANGED_TEXT : failure.text}
        </p>
        {passwordChanged ? (
          <label className="field" htmlFor={previousId}>
            <span className="field__label">Previous password</span>
            <input
              id={previousId}
              className="field__input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={previous}
              data-autofocus
              onChange={(event) => {
                setPrevious(event.target.value);
              }}
            />
          </label>
        ) : null}
        <label className="field" htmlFor={codeId}>
          <span className="field__label">Recovery code</span>
          <input
            id={codeId}
            className="field__input field__input--code"
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder="ABC123…"
            value={code}
            {...(passwordChanged ? {} : { 'data-autofocus': true })}
            onChange={(event) => {
              setCode(event.target.value);
            }}
          />
        </label>
        <p className="dialog__note">
          {passwordChanged
            ? 'Or enter your recovery code instead of the previous password.'
            : 'Leave it empty to try again with your password.'}
        </p>
      </Dialog>
      {confirming ? (
        <NewIdentityConfirmation
          onCancel={() => {
            setConfirming(false);
          }}
          onStarted={() => {
            setConfirming(false);
            onAsked();
          }}
        />
      ) : null}
    </>
  );
}

export const CODE_NOT_NEEDED =
  'The recovery code was not needed: this device already holds your encryption key.';

/** Says so when a recovery code typed at sign-in was not used, until dismissed. */
function RecoveryCodeNotNeeded() {
  const [shown, setShown] = useState(false);
  useEffect(
    () =>
      listen('recovery-code-not-needed', () => {
        setShown(true);
      }),
    [],
  );
  if (!shown) return null;
  return (
    <div className="key-notice" role="status">
      <ShieldCheck size={14} aria-hidden="true" />
      <span>{CODE_NOT_NEEDED}</span>
      <button
        type="button"
        className="link-button"
        onClick={() => {
          setShown(false);
        }}
      >
        Dismiss
      </button>
    </div>
  );
}

/**
 * Shows a failed key restore until the key is usable again. "Later" folds it into a notice that
 * reopens it; a new failure opens it again.
 */
export function KeyRestoreGate() {
  const store = useClientStore();
  const failure = useClientState((state) => state.key.restoreFailed);
  const [folded, setFolded] = useState<object | null>(null);
  // Outlives the failure: the key is usable by the time the code is shown.
  const [newCode, setNewCode] = useState<string | null>(null);
  if (newCode !== null) {
    return (
      <RecoveryCodeDialog
        code={newCode}
        acknowledge={() => Promise.resolve()}
        onSaved={() => {
          setNewCode(null);
        }}
      />
    );
  }
  if (!failure) return <RecoveryCodeNotNeeded />;
  if (folded === failure) {
    return (
      <div className="key-notice" role="status">
        <ShieldAlert size={14} aria-hidden="true" />
        <span>Your encryption key could not be restored.</span>
        <button
          type="button"
          className="link-button"
          onClick={() => {
            setFolded(null);
          }}
        >
          Resolve
        </button>
      </div>
    );
  }
  return (
    <KeyRestoreDialog
      failure={failure}
      onAsked={() => {
        store.refresh();
      }}
      onLater={() => {
        setFolded(failure);
      }}
      onRecoveryCode={setNewCode}
    />
  );
}
