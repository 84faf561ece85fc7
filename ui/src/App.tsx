import { useCallback, useEffect, useRef, useState } from 'react';
import { KeyRestoreGate } from './app/KeyRestore';
import { MainLayout } from './app/MainLayout';
import { clearAllDrafts } from './chat/composer/drafts';
import { RecoveryCodeGate } from './app/RecoveryCode';
import { errorText, localPart } from './app/text';
import type { AutoSignInResult, SignInPrefill, SignInResult } from './host/clientTypes';
import { clientAutoSignIn, clientSignOut } from './host/commands';
import { listen } from './host/events';
import { NotificationSettingsContext } from './notify/context';
import { OnboardingCard } from './notify/OnboardingCard';
import { NotificationSettingsStore } from './notify/settings';
import { DEFAULT_RESOURCE, SignInScreen } from './signin/SignInScreen';
import { ClientStore } from './store/clientStore';
import { ClientStoreContext } from './store/react';
import { useTheme } from './theme';
import { UpdateBanner } from './update/UpdateBanner';
import { UpdateStore, UpdateStoreContext } from './update/updateStore';
import { useUpdaterStatus } from './update/useUpdaterStatus';

export const UNREACHABLE_TEXT = "Couldn't reach the server";

export interface AppProps {
  /** The store to show; a fresh one that follows the host when not given. */
  store?: ClientStore;
}

/**
 * The app root: the main layout from the start (offline while the automatic sign-in runs), the sign-in
 * screen only when signing in needs the user.
 */
function themeNotSaved(error: unknown) {
  console.warn(`[shell] theme not saved: ${errorText(error, 'no reason given')}`);
}

export function App({ store: given }: AppProps) {
  const [store] = useState(() => given ?? new ClientStore());
  const [notificationSettings] = useState(() => new NotificationSettingsStore());
  const [updates] = useState(() => new UpdateStore());
  // Asked once: the banner is over every screen, so an update reaches a user who cannot sign in.
  const updater = useUpdaterStatus();
  const { theme, choose: chooseTheme } = useTheme(themeNotSaved);
  const [showMain, setShowMain] = useState(true);
  const [prefill, setPrefill] = useState<SignInPrefill | null>(null);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [connectionError, setConnectionError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => store.attach(), [store]);
  useEffect(() => updates.attach(), [updates]);

  useEffect(() => {
    void notificationSettings.startUp();
  }, [notificationSettings]);

  // The toggle is a choice of the user's own: from then on the desktop's preference no longer applies.
  const toggleTheme = useCallback(() => {
    chooseTheme(theme === 'dark' ? 'light' : 'dark');
  }, [theme, chooseTheme]);

  const showSignIn = useCallback((fill: SignInPrefill | null, error: string | null) => {
    if (fill) setPrefill(fill);
    setSignInError(error);
    setShowMain(false);
  }, []);

  const autoSignIn = useCallback(async () => {
    let result: AutoSignInResult;
    try {
      result = await clientAutoSignIn();
    } catch (error) {
      const text = errorText(error, UNREACHABLE_TEXT);
      console.warn(`[shell] automatic sign-in failed: ${text}`);
      setConnectionError(text);
      return;
    }
    switch (result.outcome) {
      case 'signed-in':
        if (result.prefill) setPrefill(result.prefill);
        break;
      case 'no-credential':
        showSignIn(null, null);
        break;
      case 'needs-password':
        showSignIn(result.prefill, null);
        break;
      case 'auth-failed':
        showSignIn(result.prefill, result.error ?? 'Authentication failed');
        break;
      case 'unreachable': {
        if (result.prefill) setPrefill(result.prefill);
        const text = result.error ?? UNREACHABLE_TEXT;
        console.warn(`[shell] automatic sign-in failed: ${text}`);
        setConnectionError(text);
        break;
      }
    }
  }, [showSignIn]);

  // Once per page: a remount in development must not sign in twice.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void autoSignIn();
  }, [autoSignIn]);

  useEffect(() => {
    const stops = [
      listen('connected', () => {
        setShowMain(true);
        setSignInError(null);
      }),
      listen('error', ({ text }) => {
        setSignInError(text || 'Authentication failed');
        setShowMain(false);
      }),
      listen('status', (status) => {
        if (status === 'online') setConnectionError(null);
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, []);

  const retry = useCallback(() => {
    setConnectionError(null);
    void autoSignIn();
  }, [autoSignIn]);

  const signedIn = useCallback((result: SignInResult, used: SignInPrefill) => {
    setPrefill(used);
    setSignInError(null);
    setConnectionError(null);
    setShowMain(true);
    if (result.credentialError !== null) {
      setNotice(
        `Signed in, but the password could not be saved (${result.credentialError}). The next start will ask for it again.`,
      );
    }
  }, []);

  const signOut = useCallback(() => {
    const leave = (error: string | null) => {
      const jid = store.getState().jid;
      setNotice(null);
      setConnectionError(null);
      showSignIn(
        prefill ?? (jid !== null ? { username: localPart(jid), resource: DEFAULT_RESOURCE } : null),
        error,
      );
    };
    // Unsent texts are the signed-in user's: the next one to sign in here must not find them.
    clearAllDrafts();
    clientSignOut().then(
      () => {
        leave(null);
      },
      (error: unknown) => {
        const text = errorText(error, 'no reason given');
        // The core may have ended the session and failed only afterwards (forgetting the password):
        // then the user is signed out and has to know what was left behind.
        if (store.getState().status === 'online') setNotice(`Sign out failed: ${text}`);
        else leave(text);
      },
    );
  }, [prefill, showSignIn, store]);

  return (
    <ClientStoreContext value={store}>
      <NotificationSettingsContext value={notificationSettings}>
        <UpdateStoreContext value={updates}>
          {showMain ? (
            <MainLayout
              theme={theme}
              onToggleTheme={toggleTheme}
              connectionError={connectionError}
              onRetry={retry}
              onSignOut={signOut}
              notice={notice}
              onDismissNotice={() => {
                setNotice(null);
              }}
              updatesConfigured={updater?.configured === true}
            />
          ) : (
            <SignInScreen
              prefill={prefill}
              error={signInError}
              onError={setSignInError}
              onSignedIn={signedIn}
            />
          )}
          <RecoveryCodeGate />
          <KeyRestoreGate />
          <OnboardingCard />
          <UpdateBanner found={updater?.update ?? null} />
        </UpdateStoreContext>
      </NotificationSettingsContext>
    </ClientStoreContext>
  );
}
