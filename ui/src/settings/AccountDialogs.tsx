import { KeyRound } from 'lucide-react';
import { useId, useState } from 'react';
import { errorText } from '../app/text';
import { RecoveryCodeDialog } from '../app/RecoveryCode';
import { Modal } from '../common/Modal';
import { clientChangePassword, clientNewRecoveryCode } from '../host/commands';

const shownOnly = () => Promise.resolve();

function PasswordField({
  label,
  value,
  onChange,
  autoFocus,
  autoComplete,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoFocus?: boolean;
  autoComplete: string;
}) {
  const id = useId();
  return (
    <label className="field" htmlFor={id}>
      <span className="field__label">{label}</span>
      <input
        id={id}
        className="field__input"
        type="password"
        autoComplete={autoComplete}
        spellCheck={false}
        value={value}
        {...(autoFocus ? { 'data-autofocus': true } : {})}
        onChange={(event) => {
          onChange(event.target.value);
        }}
      />
    </label>
  );
}

/** What a finished change leaves to show: a new recovery code, or a note about the stored sign-in. */
export interface PasswordChanged {
  recoveryCode: string | null;
  note: string;
}

/** The account's password: the server's, this device's sign-in and the encryption key's, together. */
export function ChangePasswordDialog({
  onClose,
  onChanged,
}: {
  onClose: () => void;
  onChanged: (changed: PasswordChanged) => void;
}) {
  const headingId = useId();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeated, setRepeated] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = () => {
    if (next === '' || next !== repeated) {
      setError(next === '' ? 'Enter a new password.' : 'The new passwords differ.');
      return;
    }
    setBusy(true);
    setError(null);
    clientChangePassword(current, next).then(
      ({ recoveryCode, credentialError }) => {
        const note =
          credentialError === null
            ? 'Password changed'
            : `Password changed, but this device could not store it: ${credentialError}`;
        onChanged({ recoveryCode, note });
      },
      (reason: unknown) => {
        setBusy(false);
        setError(errorText(reason, 'The password was not changed.'));
      },
    );
  };

  return (
    <Modal labelledBy={headingId} onClose={onClose} dismissible={!busy}>
      <form
        className="dialog"
        aria-label="Change password"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <h2 id={headingId} className="dialog__title">
          Change password
        </h2>
        <p className="dialog__note">
          Your encryption key and its backup on the server are locked with the new password too; your other
          devices sign in with it and keep reading your history.
        </p>
        <PasswordField
          label="Current password"
          value={current}
          onChange={setCurrent}
          autoComplete="current-password"
          autoFocus
        />
        <PasswordField label="New password" value={next} onChange={setNext} autoComplete="new-password" />
        <PasswordField
          label="Repeat the new password"
          value={repeated}
          onChange={setRepeated}
          autoComplete="new-password"
        />
        {error !== null ? (
          <p className="dialog__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="dialog__actions">
          <button type="button" className="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button button--primary" disabled={busy}>
            {busy ? 'Changing…' : 'Change password'}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** The Account group's password row: the dialog, then a new recovery code if one was made. */
export function ChangePasswordControl({ onNote }: { onNote: (note: string) => void }) {
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  return (
    <>
      <button
        type="button"
        className="text-button"
        onClick={() => {
          setOpen(true);
        }}
      >
        Change password
      </button>
      {open ? (
        <ChangePasswordDialog
          onClose={() => {
            setOpen(false);
          }}
          onChanged={({ recoveryCode, note }) => {
            setOpen(false);
            setCode(recoveryCode);
            onNote(note);
          }}
        />
      ) : null}
      {code !== null ? (
        <RecoveryCodeDialog
          code={code}
          acknowledge={shownOnly}
          onSaved={() => {
            setCode(null);
          }}
        />
      ) : null}
    </>
  );
}

/** A new recovery code: confirmed first (the old one stops working), then shown once. */
export function NewRecoveryCodeControl({ disabled }: { disabled: boolean }) {
  const headingId = useId();
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState<string | null>(null);

  const make = () => {
    setBusy(true);
    setError(null);
    clientNewRecoveryCode().then(
      (made) => {
        setBusy(false);
        setConfirming(false);
        setCode(made);
      },
      (reason: unknown) => {
        setBusy(false);
        setError(errorText(reason, 'No new recovery code was made.'));
      },
    );
  };

  return (
    <>
      <button
        type="button"
        className="text-button"
        disabled={disabled}
        onClick={() => {
          setConfirming(true);
        }}
      >
        New recovery code
      </button>
      {confirming ? (
        <Modal
          labelledBy={headingId}
          onClose={() => {
            setConfirming(false);
          }}
          role="alertdialog"
          dismissible={!busy}
        >
          <div className="dialog">
            <h2 id={headingId} className="dialog__title">
              <KeyRound size={18} aria-hidden="true" />
              Make a new recovery code?
            </h2>
            <p>Your current recovery code stops working. The new one is shown once.</p>
            {error !== null ? (
              <p className="dialog__error" role="alert">
                {error}
              </p>
            ) : null}
            <div className="dialog__actions">
              <button
                type="button"
                className="button"
                data-autofocus
                disabled={busy}
                onClick={() => {
                  setConfirming(false);
                }}
              >
                Cancel
              </button>
              <button type="button" className="button button--primary" disabled={busy} onClick={make}>
                {busy ? 'Making…' : 'Make a new code'}
              </button>
            </div>
          </div>
        </Modal>
      ) : null}
      {code !== null ? (
        <RecoveryCodeDialog
          code={code}
          acknowledge={shownOnly}
          onSaved={() => {
            setCode(null);
          }}
        />
      ) : null}
    </>
  );
}
