import { useId, useState, type SyntheticEvent } from 'react';
import { errorText } from '../app/text';
import { useAppVersion } from '../app/useAppVersion';
import type { SignInPrefill, SignInResult } from '../host/clientTypes';
import { clientSignIn } from '../host/commands';
import { useClientState } from '../store/react';
import './signin.css';

export const DEFAULT_RESOURCE = 'veltra-desktop';

export interface SignInScreenProps {
  /** User name and resource to start with; never a password. */
  prefill: SignInPrefill | null;
  /** The error box's text; none hides it. */
  error: string | null;
  onError: (text: string | null) => void;
  /** The core accepted the credential; `used` is what was signed in with, without the password. */
  onSignedIn: (result: SignInResult, used: SignInPrefill) => void;
}

export function SignInScreen({ prefill, error, onError, onSignedIn }: SignInScreenProps) {
  const status = useClientState((state) => state.status);
  const domain = useClientState((state) => state.domain);
  const version = useAppVersion();
  const [username, setUsername] = useState(prefill?.username ?? '');
  const [password, setPassword] = useState('');
  const [resource, setResource] = useState(prefill?.resource || DEFAULT_RESOURCE);
  const [restore, setRestore] = useState(false);
  const [recoveryCode, setRecoveryCode] = useState('');
  const [submitting, setSubmitting] = useState(false);
  // The stored name may arrive after the form is shown: take it unless the user has typed.
  const [shownPrefill, setShownPrefill] = useState(prefill);
  if (prefill !== shownPrefill) {
    setShownPrefill(prefill);
    if (prefill) {
      if (username === (shownPrefill?.username ?? '')) setUsername(prefill.username);
      if (resource === (shownPrefill?.resource || DEFAULT_RESOURCE))
        setResource(prefill.resource || DEFAULT_RESOURCE);
    }
  }
  const restoreId = useId();
  const hintId = useId();

  const connecting = status === 'connecting';
  const busy = submitting || connecting;

  const submit = (event: SyntheticEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    onError(null);
    setSubmitting(true);
    const code = recoveryCode.trim();
    const used = { username: username.trim(), resource: resource.trim() || DEFAULT_RESOURCE };
    clientSignIn({ ...used, password, recoveryCode: restore && code !== '' ? code : null }).then(
      (result) => {
        onSignedIn(result, used);
      },
      (reason: unknown) => {
        setSubmitting(false);
        onError(errorText(reason, 'Connection failed'));
      },
    );
  };

  return (
    <main className="sign-in">
      <form className="sign-in__card" onSubmit={submit} aria-labelledby="sign-in-title">
        <div className="sign-in__brand">
          <img src="/veltra.svg" alt="" width={34} height={34} />
          <h1 className="sign-in__name">Veltra</h1>
        </div>
        <p className="sign-in__title" id="sign-in-title">
          Sign in to your node
        </p>
        <p className="sign-in__domain">
          Connect to <span className="sign-in__accent">{domain}</span>
        </p>

        {error !== null ? (
          <div className="sign-in__error" role="alert">
            {error}
          </div>
        ) : null}

        <label className="field" htmlFor="username">
          <span className="field__label">JID username</span>
          <input
            id="username"
            className="field__input"
            type="text"
            placeholder="yourname"
            autoComplete="username"
            autoCapitalize="none"
            spellCheck={false}
            required
            value={username}
            onChange={(event) => {
              setUsername(event.target.value);
            }}
          />
        </label>
        <label className="field" htmlFor="password">
          <span className="field__label">Password</span>
          <input
            id="password"
            className="field__input"
            type="password"
            placeholder="••••••••"
            autoComplete="current-password"
            required
            value={password}
            onChange={(event) => {
              setPassword(event.target.value);
            }}
          />
        </label>
        <label className="sign-in__check" htmlFor={restoreId}>
          <input
            id={restoreId}
            type="checkbox"
            checked={restore}
            onChange={(event) => {
              setRestore(event.target.checked);
            }}
          />
          <span>Restore from recovery code</span>
        </label>
        {restore ? (
          <div className="sign-in__restore">
            <input
              className="field__input field__input--code"
              type="text"
              placeholder="ABC123…"
              aria-label="Recovery code"
              aria-describedby={hintId}
              autoComplete="off"
              spellCheck={false}
              value={recoveryCode}
              onChange={(event) => {
                setRecoveryCode(event.target.value);
              }}
            />
            <p className="sign-in__hint" id={hintId}>
              Use this on a fresh device to decrypt this account's existing history.
            </p>
          </div>
        ) : null}
        <label className="field" htmlFor="resource">
          <span className="field__label">Resource</span>
          <input
            id="resource"
            className="field__input"
            type="text"
            placeholder={DEFAULT_RESOURCE}
            autoCapitalize="none"
            spellCheck={false}
            value={resource}
            onChange={(event) => {
              setResource(event.target.value);
            }}
          />
        </label>

        <button type="submit" className="button button--primary sign-in__submit" disabled={busy}>
          {busy ? 'Connecting…' : 'Sign in'}
        </button>

        <p className="sign-in__footer">
          <span>{connecting ? 'Handshaking with server…' : `wss://${domain}/xmpp-websocket`}</span>
          {version !== undefined ? <span> · v{version}</span> : null}
        </p>
      </form>
    </main>
  );
}
